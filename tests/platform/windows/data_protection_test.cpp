#include "base/error.h"
#include "platform/data_protection.h"

#include <algorithm>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace zandivo::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::StartsWith;

// DPAPI needs no key of ours, so the store's folder plays no part.
const DataProtection protection{"unused"};

Bytes bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Every byte value, repeated up to `size` bytes.
Bytes allByteValues(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

class DataProtectionRoundTrip : public ::testing::TestWithParam<Bytes> {};

TEST_P(DataProtectionRoundTrip, UnprotectGivesBackWhatWasProtected) {
    const Bytes& plaintext = GetParam();
    const Bytes ciphertext = protection.protect(plaintext);
    EXPECT_EQ(protection.unprotect(ciphertext), plaintext);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DataProtectionRoundTrip,
    ::testing::Values(Bytes{0x00}, bytesOf("{}"),
                      bytesOf(R"({"com.zandivo.server-cert-pem":"-----BEGIN"})"),
                      allByteValues(256), allByteValues(4096), allByteValues(1 << 20)));

TEST(DataProtection, CiphertextDoesNotHoldThePlaintext) {
    const Bytes plaintext =
        bytesOf("-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC");
    const Bytes ciphertext = protection.protect(plaintext);
    EXPECT_EQ(std::search(ciphertext.begin(), ciphertext.end(),
                          std::boyer_moore_searcher(plaintext.begin(), plaintext.end())),
              ciphertext.end());
}

// Large enough that its middle lies in the encrypted payload: Wine's stand-in for DPAPI,
// unlike Windows, does not authenticate the blob's header fields.
Bytes validCiphertext() {
    return protection.protect(allByteValues(4096));
}

struct Damage {
    const char* name;
    std::function<Bytes()> ciphertext;
};

class DataProtectionRejects : public ::testing::TestWithParam<Damage> {};

TEST_P(DataProtectionRejects, FailsWithTheUnprotectErrorAndACode) {
    try {
        protection.unprotect(GetParam().ciphertext());
        FAIL() << "unprotect accepted damaged data";
    } catch (const Error& error) {
        EXPECT_THAT(error.what(), StartsWith("Failure on CryptUnprotectData()"));
        ASSERT_TRUE(error.code().has_value());
        EXPECT_NE(*error.code(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Damages, DataProtectionRejects,
                         ::testing::Values(Damage{"Empty", [] { return Bytes{}; }},
                                           Damage{"Garbage", [] { return allByteValues(300); }},
                                           Damage{"TruncatedByOneByte",
                                                  [] {
                                                      Bytes bytes = validCiphertext();
                                                      bytes.pop_back();
                                                      return bytes;
                                                  }},
                                           Damage{"TruncatedToHalf",
                                                  [] {
                                                      Bytes bytes = validCiphertext();
                                                      bytes.resize(bytes.size() / 2);
                                                      return bytes;
                                                  }},
                                           Damage{"LastByteFlipped",
                                                  [] {
                                                      Bytes bytes = validCiphertext();
                                                      bytes.back() ^= 0x01;
                                                      return bytes;
                                                  }},
                                           Damage{"PayloadByteFlipped",
                                                  [] {
                                                      Bytes bytes = validCiphertext();
                                                      bytes[bytes.size() / 2] ^= 0x80;
                                                      return bytes;
                                                  }}),
                         [](const ::testing::TestParamInfo<Damage>& testInfo) {
                             return std::string(testInfo.param.name);
                         });

} // namespace
} // namespace zandivo::platform
