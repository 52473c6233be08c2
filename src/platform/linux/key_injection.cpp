#include "platform/key_injection.h"

#include "platform/linux/x11_display.h"

#include <X11/XF86keysym.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cstring>
#include <vector>

// Replays Windows INPUT records through XTest, each virtual-key code as the physical key
// Windows means by it, so the focused X client sees what a Windows application would.
namespace zandivo::platform {
namespace {

KeySym keysymFor(std::uint16_t vk) {
    if (vk >= 'A' && vk <= 'Z')
        return XK_a + (vk - 'A');
    switch (vk) {
    case 16:
        return XK_Shift_L; // VK_SHIFT
    case 17:
        return XK_Control_L; // VK_CONTROL
    case 18:
        return XK_Alt_L; // VK_MENU
    case 32:
        return XK_space; // VK_SPACE
    case 37:
        return XK_Left; // VK_LEFT
    case 38:
        return XK_Up; // VK_UP
    case 39:
        return XK_Right; // VK_RIGHT
    case 40:
        return XK_Down; // VK_DOWN
    case 122:
        return XK_F11; // VK_F11
    case 173:
        return XF86XK_AudioMute; // VK_VOLUME_MUTE
    case 174:
        return XF86XK_AudioLowerVolume; // VK_VOLUME_DOWN
    case 175:
        return XF86XK_AudioRaiseVolume; // VK_VOLUME_UP
    case 176:
        return XF86XK_AudioNext; // VK_MEDIA_NEXT_TRACK
    case 177:
        return XF86XK_AudioPrev; // VK_MEDIA_PREV_TRACK
    case 178:
        return XF86XK_AudioStop; // VK_MEDIA_STOP
    case 179:
        return XF86XK_AudioPlay; // VK_MEDIA_PLAY_PAUSE
    case 187:
        return XK_equal; // VK_OEM_PLUS, the =/+ key
    case 189:
        return XK_minus; // VK_OEM_MINUS, the -/_ key
    default:
        return NoSymbol;
    }
}

template <typename T> T field(const std::byte* record, std::size_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

struct KeyTransition {
    KeyCode keycode;
    bool down;
};

} // namespace

std::uint32_t sendInput(std::uint32_t count, void* inputs, std::int32_t size) {
    if (size != input_record::size || inputs == nullptr)
        return 0;
    Display* display = x11Display();
    if (!display)
        return 0;
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
        return 0;

    // Every key is looked up before any is pressed: a sequence that stopped halfway would
    // leave its modifiers held down.
    const auto* records = static_cast<const std::byte*>(inputs);
    std::vector<KeyTransition> transitions;
    transitions.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::byte* record = records + std::size_t{i} * input_record::size;
        if (field<std::uint32_t>(record, input_record::typeOffset) != input_record::typeKeyboard)
            return 0;
        const KeySym keysym = keysymFor(field<std::uint16_t>(record, input_record::vkOffset));
        const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
        if (keycode == 0)
            return 0;
        transitions.push_back({keycode, (field<std::uint32_t>(record, input_record::flagsOffset) &
                                         input_record::keyUp) == 0});
    }
    for (const auto& transition : transitions)
        XTestFakeKeyEvent(display, transition.keycode, transition.down ? True : False, CurrentTime);
    // Returns once the server has processed them, as SendInput does.
    XSync(display, False);
    return count;
}

} // namespace zandivo::platform
