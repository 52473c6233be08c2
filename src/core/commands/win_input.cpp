/*
 * Turns key sequences into the platform's native input records and injects them in one call.
 * sendKey and tapRepeated only build a list of KeyEvent transitions. _send writes each one into a
 * zero-filled byte block at the offsets from platform::input_record and passes the block to the
 * injected send function.
 */
#include "core/commands/win_input.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

namespace zandivo {
namespace {

namespace record_layout = platform::input_record;

// The keys Windows treats as extended (they sit outside the original keypad block).
constexpr std::array<std::uint16_t, 10> extendedKeys{
    vk::left,       vk::up,       vk::right,          vk::down,           vk::volumeMute,
    vk::volumeDown, vk::volumeUp, vk::mediaNextTrack, vk::mediaPrevTrack, vk::mediaPlayPause,
};

// Marks arrow, volume and media keys as extended and releases as key-up; the flags are OR-ed, so a
// released right arrow carries both.
std::uint32_t flagsFor(const KeyEvent& event) {
    const bool extended =
        std::find(extendedKeys.begin(), extendedKeys.end(), event.vk) != extendedKeys.end();
    return (extended ? record_layout::extendedKey : 0u) | (event.up ? record_layout::keyUp : 0u);
}

// Copies bytes rather than casting, so a field may sit at any offset in the block.
template <typename T> void put(std::byte* record, std::size_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof value);
}

} // namespace

WinInput::WinInput(platform::SendInputFunction sendInput)
    : _sendInput(std::move(sendInput)) {}

bool WinInput::sendKey(std::uint16_t vk, std::initializer_list<std::uint16_t> modifiers) const {
    std::vector<KeyEvent> events;
    // Two events per modifier, plus the key's press and release: Alt+Shift+B is six.
    events.reserve(2 * modifiers.size() + 2);
    for (const auto modifier : modifiers)
        events.push_back({modifier, false});
    events.push_back({vk, false});
    events.push_back({vk, true});
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
        events.push_back({*it, true});
    return _send(events);
}

bool WinInput::tapRepeated(std::uint16_t vk, int count) const {
    std::vector<KeyEvent> events;
    // A count of zero or less builds no events, which _send reports as success.
    for (int i = 0; i < count; ++i) {
        events.push_back({vk, false});
        events.push_back({vk, true});
    }
    return _send(events);
}

bool WinInput::_send(const std::vector<KeyEvent>& events) const {
    if (events.empty())
        return true;
    const auto count = static_cast<std::uint32_t>(events.size());
    constexpr auto recordSize = static_cast<std::size_t>(record_layout::size);
    // Zero-filled, so the alignment gaps and the unused tail of the union stay 0.
    const auto block = std::make_unique<std::byte[]>(events.size() * recordSize);
    for (std::size_t i = 0; i < events.size(); ++i) {
        std::byte* record = block.get() + i * recordSize;
        put(record, record_layout::typeOffset, record_layout::typeKeyboard);
        put(record, record_layout::vkOffset, events[i].vk);
        put(record, record_layout::scanOffset, std::uint16_t{0});
        put(record, record_layout::flagsOffset, flagsFor(events[i]));
        put(record, record_layout::timeOffset, std::uint32_t{0});
        put(record, record_layout::extraInfoOffset, std::uint64_t{0});
    }
    // Fewer records taken than were built counts as failure, even if some were delivered.
    return _sendInput(count, block.get(), record_layout::size) == count;
}

} // namespace zandivo
