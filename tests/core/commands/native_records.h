#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The INPUT records a key sequence must produce, written out byte by byte from the Windows
// layout (type 1 at 0, wVk at 8, dwFlags at 12, everything else zero, 40 bytes each).
namespace zandivo::test {

struct ExpectedKey {
    std::uint16_t vk;
    std::uint32_t flags;
};

inline ExpectedKey down(std::uint16_t vk, std::uint32_t flags) {
    return {vk, flags};
}
inline ExpectedKey up(std::uint16_t vk, std::uint32_t flags) {
    return {vk, flags};
}

inline std::vector<ExpectedKey> repeat(int times, const std::vector<ExpectedKey>& keys) {
    std::vector<ExpectedKey> result;
    for (int i = 0; i < times; ++i)
        result.insert(result.end(), keys.begin(), keys.end());
    return result;
}

inline std::vector<std::byte> nativeBlock(const std::vector<ExpectedKey>& keys) {
    std::vector<std::byte> block(keys.size() * 40);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::byte* record = block.data() + i * 40;
        record[0] = std::byte{1};
        record[8] = static_cast<std::byte>(keys[i].vk & 0xff);
        record[9] = static_cast<std::byte>(keys[i].vk >> 8);
        record[12] = static_cast<std::byte>(keys[i].flags);
    }
    return block;
}

// One line of hex per 40-byte record, so a mismatch shows which record and byte differ.
inline std::string hexRecords(const std::vector<std::byte>& block) {
    std::string text;
    for (std::size_t i = 0; i < block.size(); ++i) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(block[i]));
        text += digits;
        if (i % 40 == 39)
            text += '\n';
        else if (i % 8 == 7)
            text += ' ';
    }
    return text;
}

} // namespace zandivo::test
