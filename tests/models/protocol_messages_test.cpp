/*
 * Tests the message codec of the phone protocol. One table runs payloads through three decoders,
 * each turning its decoded record into a line of text. Each case expects either that exact text or
 * an Error whose message contains a given part. The cases cover optional and null fields, length
 * limits, field types, Base64 and UTF-8 checks, the JSON's shape and number conversion. Further
 * tests check that encoded results and server messages are compact with keys in a fixed order, and
 * that Base64 accepts only padded standard text.
 */
#include "base/error.h"
#include "models/base64.h"
#include "models/command_result.h"
#include "models/device_handshake.h"
#include "models/message_codec.h"
#include "models/pin_response.h"
#include "models/remote_command.h"
#include "models/server_message.h"

#include <gmock/gmock.h>
#include <sstream>
#include <string>
#include <variant>

namespace zandivo {
namespace {

using testing::HasSubstr;

// Each decoded record as one line of text, so one table covers all three decoders.
std::string describe(const DeviceHandshake& handshake) {
    // A missing fingerprint prints as "absent" and a present one as hex. A missing host name
    // prints as nothing, because the cases show it decodes to an empty string.
    const auto& fingerprint = handshake.pinnedCertFingerprint();
    return "name=" + handshake.deviceName() + " id=" + handshake.deviceID() +
           " host=" + handshake.hostName() +
           " fingerprint=" + (fingerprint ? fingerprint->toHex().toStdString() : "absent");
}

std::string describe(const PinResponse& response) {
    return "pin=" + response.pin();
}

std::string describe(const RemoteCommand& command) {
    std::ostringstream text;
    // seconds and step are optional, so each prints its value or "absent", and a stream prints
    // step 0.05 as 0.05 and 1 as 1.
    text << "type=" << command.type() << " seconds=";
    if (command.seconds())
        text << *command.seconds();
    else
        text << "absent";
    text << " step=";
    if (command.step())
        text << *command.step();
    else
        text << "absent";
    return text.str();
}

// Builds long field values for the limit cases.
std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

using Decoder = std::string (*)(std::string_view);

// One instantiation per record type gives a plain function that fits Decoder.
template <typename Record> std::string decodeAndDescribe(std::string_view payload) {
    return describe(decodeMessage<Record>(payload));
}

const Decoder handshake = decodeAndDescribe<DeviceHandshake>;
const Decoder pinResponse = decodeAndDescribe<PinResponse>;
const Decoder command = decodeAndDescribe<RemoteCommand>;

// The expected outcome: the exact description, or a part of the error message.
struct Decoded {
    std::string description;
};
struct Refused {
    std::string errorPart;
};

struct DecodeCase {
    const char* name;
    Decoder decode;
    std::string payload;
    std::variant<Decoded, Refused> expected;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

// The cases also show these rules. The top-level value must be one object, and unknown keys are
// ignored. Null counts as absent for optional fields but as a wrong type for required ones. The
// first failing field in the decoder's order is reported, deviceName before deviceID, whatever the
// payload's order.
class DecodeCases : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeCases, DecodeStrictly) {
    const DecodeCase& c = GetParam();
    if (const auto* decoded = std::get_if<Decoded>(&c.expected)) {
        EXPECT_EQ(c.decode(c.payload), decoded->description);
    } else {
        // A payload meant to be refused fails the test if it decodes. An exception other than
        // Error escapes, and gtest reports it.
        try {
            const std::string unexpected = c.decode(c.payload);
            ADD_FAILURE() << "decoded as " << unexpected;
        } catch (const Error& e) {
            // Only a part is compared, so a message may carry more context around it.
            EXPECT_THAT(e.what(), HasSubstr(std::get<Refused>(c.expected).errorPart));
        }
    }
}

// 32 bytes 00..1F, the length of a real fingerprint.
const std::string fingerprint44 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// The same 32 bytes in hex, as describe prints them.
const std::string fingerprintHex =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// deviceID is limited to 128 bytes and the names to 256 characters. So 256 two-byte sequences pass
// as a name, while 65 of them, 130 bytes, fail as an ID, and 257 four-byte sequences fail as a
// host name. Error offsets count bytes from the payload's start: the '*' in the fingerprint is at
// 42, the bad byte after "Ph" at 17, and the byte after the 16-byte object at 16. seconds is
// truncated toward zero, 10.7 to 10 and -1.9 to -1, and saturates at the signed 64-bit limits.
// Case names become test names, so each is unique.
INSTANTIATE_TEST_SUITE_P(
    Messages, DecodeCases,
    testing::Values(
        DecodeCase{"HandshakeMinimal", handshake, R"({"deviceName":"Phone","deviceID":"A1"})",
                   Decoded{"name=Phone id=A1 host= fingerprint=absent"}},
        DecodeCase{
            "HandshakeNullOptionals", handshake,
            R"({"deviceName":"Phone","deviceID":"A1","hostName":null,"pinnedCertFingerprint":null})",
            Decoded{"name=Phone id=A1 host= fingerprint=absent"}},
        DecodeCase{
            "HandshakeFullUnknownKeysIgnored", handshake,
            R"({"deviceName":"Phone","deviceID":"A1","hostName":"phone.local","pinnedCertFingerprint":")" +
                fingerprint44 + R"(","extra":{"x":[1]}})",
            Decoded{"name=Phone id=A1 host=phone.local fingerprint=" + fingerprintHex}},
        DecodeCase{"HandshakeFingerprintOfAnyLength", handshake,
                   R"({"deviceName":"P","deviceID":"A","pinnedCertFingerprint":"AAE="})",
                   Decoded{"name=P id=A host= fingerprint=0001"}},
        DecodeCase{
            "HandshakeNonAscii", handshake,
            "{\"deviceName\":\"J\xC3\xBCrgen\xE2\x80\x99s \xF0\x9F\x93\xB1\",\"deviceID\":\"A1\"}",
            Decoded{
                "name=J\xC3\xBCrgen\xE2\x80\x99s \xF0\x9F\x93\xB1 id=A1 host= fingerprint=absent"}},
        // Names as long as a stranger may make them, counted in characters.
        DecodeCase{"HandshakeAtTheFieldLimits", handshake,
                   R"({"deviceName":")" + repeated("\xC3\xA9", 256) + R"(","deviceID":")" +
                       std::string(128, 'i') + R"(","hostName":")" + std::string(256, 'h') +
                       R"("})",
                   Decoded{"name=" + repeated("\xC3\xA9", 256) + " id=" + std::string(128, 'i') +
                           " host=" + std::string(256, 'h') + " fingerprint=absent"}},
        DecodeCase{"HandshakeDeviceIDTooLong", handshake,
                   R"({"deviceName":"P","deviceID":")" + repeated("\xC3\xA9", 65) + R"("})",
                   Refused{"\"deviceID\" is longer than 128 bytes"}},
        DecodeCase{"HandshakeDeviceNameTooLong", handshake,
                   R"({"deviceName":")" + std::string(257, 'n') + R"(","deviceID":"A"})",
                   Refused{"\"deviceName\" is longer than 256 characters"}},
        DecodeCase{"HandshakeHostNameTooLong", handshake,
                   R"({"deviceName":"P","deviceID":"A","hostName":")" +
                       repeated("\xF0\x9F\x93\xB1", 257) + R"("})",
                   Refused{"\"hostName\" is longer than 256 characters"}},
        DecodeCase{"HandshakeWithoutDeviceID", handshake, R"({"deviceName":"Phone"})",
                   Refused{"Missing \"deviceID\""}},
        DecodeCase{"HandshakeDeviceNameNotString", handshake, R"({"deviceName":7,"deviceID":"A1"})",
                   Refused{"\"deviceName\" must be a string, not number"}},
        DecodeCase{"HandshakeFirstFailingFieldReported", handshake,
                   R"({"deviceID":5,"deviceName":null})",
                   Refused{"\"deviceName\" must be a string, not null"}},
        DecodeCase{"HandshakeHostNameNotString", handshake,
                   R"({"deviceName":"P","deviceID":"A","hostName":1})",
                   Refused{"\"hostName\" must be a string, not number"}},
        DecodeCase{
            "HandshakeFingerprintOutsideAlphabet", handshake,
            R"({"deviceName":"P","deviceID":"A","pinnedCertFingerprint":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh*="})",
            Refused{"\"pinnedCertFingerprint\": Invalid Base64 character at offset 42"}},
        DecodeCase{"HandshakeFingerprintUrlSafeRefused", handshake,
                   R"({"deviceName":"P","deviceID":"A","pinnedCertFingerprint":"-_8="})",
                   Refused{"Invalid Base64 character at offset 0"}},
        DecodeCase{"HandshakeFingerprintUnpaddedRefused", handshake,
                   R"({"deviceName":"P","deviceID":"A","pinnedCertFingerprint":"AAE"})",
                   Refused{"Invalid Base64 text: length 3"}},
        DecodeCase{"HandshakeFingerprintNotString", handshake,
                   R"({"deviceName":"P","deviceID":"A","pinnedCertFingerprint":[1]})",
                   Refused{"\"pinnedCertFingerprint\" must be a string, not array"}},
        DecodeCase{"InvalidUtf8InsideString", handshake,
                   "{\"deviceName\":\"Ph\xC3one\",\"deviceID\":\"A1\"}",
                   Refused{"Invalid UTF-8 byte sequence at offset 17"}},
        DecodeCase{"InvalidUtf8OutsideStrings", pinResponse, "{\"pin\":\"123456\"}\xFF",
                   Refused{"Invalid UTF-8 byte sequence at offset 16"}},
        DecodeCase{"OverlongUtf8Refused", pinResponse, "{\"pin\":\"\xC0\xAF\"}",
                   Refused{"Invalid UTF-8"}},
        DecodeCase{"EncodedSurrogateRefused", pinResponse, "{\"pin\":\"\xED\xA0\x80\"}",
                   Refused{"Invalid UTF-8"}},
        DecodeCase{"EmptyPayload", command, "", Refused{"parse error"}},
        DecodeCase{"NotJson", command, "ping", Refused{"parse error"}},
        DecodeCase{"TwoValues", command, R"({"type":"ping"} {})", Refused{"parse error"}},
        DecodeCase{"ArrayAtTheTop", command, "[]", Refused{"JSON is not an object."}},
        DecodeCase{"StringAtTheTop", command, R"("ping")", Refused{"JSON is not an object."}},
        DecodeCase{"PinKeepsLeadingZeros", pinResponse, R"({"pin":"012345"})",
                   Decoded{"pin=012345"}},
        DecodeCase{"PinAsNumber", pinResponse, R"({"pin":12345})",
                   Refused{"\"pin\" must be a string, not number"}},
        DecodeCase{"PinMissing", pinResponse, "{}", Refused{"Missing \"pin\""}},
        DecodeCase{"CommandFractionalStep", command, R"({"type":"volumeUp","step":0.05})",
                   Decoded{"type=volumeUp seconds=absent step=0.05"}},
        DecodeCase{"CommandIntegerStep", command, R"({"type":"volumeUp","step":1})",
                   Decoded{"type=volumeUp seconds=absent step=1"}},
        DecodeCase{"CommandStepAsString", command, R"({"type":"volumeUp","step":"0.05"})",
                   Refused{"\"step\" must be a number, not string"}},
        DecodeCase{"CommandSecondsTruncated", command, R"({"type":"seekForward","seconds":10.7})",
                   Decoded{"type=seekForward seconds=10 step=absent"}},
        DecodeCase{"CommandNegativeSecondsTruncatedTowardZero", command,
                   R"({"type":"x","seconds":-1.9})", Decoded{"type=x seconds=-1 step=absent"}},
        DecodeCase{"CommandNullSeconds", command, R"({"type":"ping","seconds":null})",
                   Decoded{"type=ping seconds=absent step=absent"}},
        DecodeCase{"CommandHugeUnsignedSecondsSaturate", command,
                   R"({"type":"x","seconds":18446744073709551615})",
                   Decoded{"type=x seconds=9223372036854775807 step=absent"}},
        DecodeCase{"CommandHugeRealSecondsSaturate", command, R"({"type":"x","seconds":1e300})",
                   Decoded{"type=x seconds=9223372036854775807 step=absent"}},
        DecodeCase{"CommandHugeNegativeSecondsSaturate", command,
                   R"({"type":"x","seconds":-9223372036854775809})",
                   Decoded{"type=x seconds=-9223372036854775808 step=absent"}},
        DecodeCase{"CommandSecondsAsString", command, R"({"type":"x","seconds":"10"})",
                   Refused{"\"seconds\" must be a number, not string"}},
        DecodeCase{"CommandUnknownKeyIgnored", command, R"({"type":"ping","extra":[1,2]})",
                   Decoded{"type=ping seconds=absent step=absent"}},
        DecodeCase{"CommandTypeMissing", command, R"({"step":1})", Refused{"Missing \"type\""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageEncoding, ResultsAreCompactWithKeysInOrder) {
    EXPECT_EQ(encodeMessage(CommandResult::success), R"({"status":"success"})");
    EXPECT_EQ(encodeMessage(CommandResult::failure()),
              R"({"status":"failure","reason":"SendInput was rejected by the OS"})");
    // Quotes and backslashes in a reason are escaped with a backslash, so a"b\c is written as
    // a\"b\\c in the JSON.
    EXPECT_EQ(
        encodeMessage(
            CommandResult::unsupported(R"(Command "a"b\c" is not implemented on Windows)")),
        R"({"status":"unsupported","reason":"Command \"a\"b\\c\" is not implemented on Windows"})");
    // Control characters escaped, everything else written as itself.
    EXPECT_EQ(encodeMessage(CommandResult::unsupported("\xC3\xA9\x01/")),
              "{\"status\":\"unsupported\",\"reason\":\"\xC3\xA9\\u0001/\"}");
}

TEST(MessageEncoding, ServerMessagesAreCompactWithKeysInOrder) {
    EXPECT_EQ(encodeMessage(ServerMessage::approved), R"({"type":"approved"})");
    EXPECT_EQ(encodeMessage(ServerMessage::denied), R"({"type":"denied"})");
    // The challenge payload is the raw bytes in padded standard Base64. The 32 bytes from
    // fingerprintHex give fingerprint44, the same pair the handshake case decodes.
    EXPECT_EQ(encodeMessage(ServerMessage::challenge(
                  QByteArray::fromHex(QByteArray(fingerprintHex.c_str())))),
              R"({"type":"challenge","payload":")" + fingerprint44 + R"("})");
}

struct Base64Case {
    const char* text;
    const char* bytes;
};

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
    // Each pair is checked both ways, and "+/8=" covers the two alphabet characters beyond letters
    // and digits. bytes is read as a C string, so no vector here contains a zero byte.
    for (const auto& [text, bytes] :
         {Base64Case{"", ""}, Base64Case{"Zg==", "f"}, Base64Case{"Zm8=", "fo"},
          Base64Case{"Zm9v", "foo"}, Base64Case{"Zm9vYg==", "foob"},
          Base64Case{"Zm9vYmE=", "fooba"}, Base64Case{"Zm9vYmFy", "foobar"},
          Base64Case{"+/8=", "\xFB\xFF"}}) {
        EXPECT_EQ(toBase64(QByteArray(bytes)), text);
        EXPECT_EQ(fromBase64(text), QByteArray(bytes)) << text;
    }
}

TEST(Base64, RefusesAnythingButPaddedStandardText) {
    // Refused here: missing or surplus padding, padding alone or in the middle, two padded groups
    // joined, whitespace at either end, and the URL-safe characters - and _.
    for (const char* text : {"Zg", "Zg=", "Z===", "====", "Zg==Zg==", "Zm9v\n", " Zm9v", "Zm-v",
                             "Zm_v", "Zm9v=", "Z=g="}) {
        EXPECT_THROW(fromBase64(text), Error) << text;
    }
}

} // namespace
} // namespace zandivo
