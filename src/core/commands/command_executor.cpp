/*
 * Maps each phone command type to an action on the PC through one constant table of type, label
 * and action. Execute finds the row by type, runs its action against the executor's input, volume,
 * window or keyboard controller, and turns the outcome into a CommandResult. The same table,
 * copied at compile time, supplies the labels shown as the last command.
 */
#include "core/commands/command_executor.h"

#include "base/error.h"
#include "base/logging.h"
#include "platform/key_injection.h"

#include <algorithm>
#include <string>

namespace zandivo {
namespace {

// The step of a volume command that carries none: five taps.
constexpr double defaultVolumeStep = 0.1;

using Action = bool (*)(const CommandExecutor&, const RemoteCommand&);

// One row per command type. An action returns false when the system refused it, or throws
// zandivo::Error carrying the reason.
struct Command {
    std::string_view type;
    std::string_view label;
    Action action; // null: nothing to do, always success
};

// A captureless lambda converts to the Action pointer, so each key code gets its own function.
// That function sends that one key and ignores the command's fields.
template <std::uint16_t code>
constexpr Action key = [](const CommandExecutor& executor, const RemoteCommand&) {
    return executor.input().sendKey(code);
};

// Does the same for a no-argument KeyboardController member, called on the executor's keyboard
// controller.
template <bool (KeyboardController::*shortcut)() const>
constexpr Action keyboard = [](const CommandExecutor& executor, const RemoteCommand&) {
    return (executor.keyboardController().*shortcut)();
};

// The size 49 also appears in commandLabels and its declaration, so all three must change
// together. Types are matched exactly and the first match wins, so a duplicate type would hide the
// later row. Several rows share an action; for example, togglePlayPause and spPlayPause send the
// same media key.
constexpr std::array<Command, 49> commands{{
    {"togglePlayPause", "Play/Pause", key<vk::mediaPlayPause>},
    {"seekForward", "Seek Forward", key<vk::right>},
    {"seekBackward", "Seek Backward", key<vk::left>},
    {"volumeUp", "Volume Up",
     [](const CommandExecutor& executor, const RemoteCommand& command) {
         // A command without a step uses defaultVolumeStep. A step of 0.25 is passed through as
         // 0.25.
         return executor.volumeController().volumeUp(command.step().value_or(defaultVolumeStep));
     }},
    {"volumeDown", "Volume Down",
     [](const CommandExecutor& executor, const RemoteCommand& command) {
         return executor.volumeController().volumeDown(command.step().value_or(defaultVolumeStep));
     }},
    {"closeFrontmostWindow", "Close Window",
     [](const CommandExecutor& executor, const RemoteCommand&) {
         return executor.windowController().closeForeground();
     }},
    {"minimizeFrontmostWindow", "Minimize Window",
     [](const CommandExecutor& executor, const RemoteCommand&) {
         return executor.windowController().minimizeForeground();
     }},
    {"toggleFullScreen", "Toggle Full Screen", key<vk::f11>},
    {"toggleMute", "Toggle Mute", key<vk::volumeMute>},
    {"nextTrack", "Next Track", key<vk::mediaNextTrack>},
    {"previousTrack", "Previous Track", key<vk::mediaPrevTrack>},
    {"reload", "Reload", keyboard<&KeyboardController::reload>},
    {"ping", "Ping", nullptr},
    {"unpair", "Unpair", nullptr},
    {"ytPlayPause", "YT Play/Pause", keyboard<&KeyboardController::ytPlayPause>},
    {"ytSeekForward", "YT Seek Forward", keyboard<&KeyboardController::ytSeekForward>},
    {"ytSeekBackward", "YT Seek Backward", keyboard<&KeyboardController::ytSeekBackward>},
    {"ytNextVideo", "YT Next Video", keyboard<&KeyboardController::ytNextVideo>},
    {"ytPreviousVideo", "YT Previous Video", keyboard<&KeyboardController::ytPreviousVideo>},
    {"ytVolumeUp", "YT Volume Up", key<vk::up>},
    {"ytVolumeDown", "YT Volume Down", key<vk::down>},
    {"ytMuteUnmute", "YT Mute/Unmute", keyboard<&KeyboardController::ytMuteUnmute>},
    {"ytFullscreen", "YT Fullscreen", keyboard<&KeyboardController::ytFullscreen>},
    {"ytmPlayPause", "YTM Play/Pause", keyboard<&KeyboardController::ytPlayPause>},
    {"ytmNextSong", "YTM Next Song", keyboard<&KeyboardController::ytNextVideo>},
    {"ytmPreviousSong", "YTM Previous Song", keyboard<&KeyboardController::ytPreviousVideo>},
    {"ytmVolumeUp", "YTM Volume Up", key<vk::oemPlus>},
    {"ytmVolumeDown", "YTM Volume Down", key<vk::oemMinus>},
    {"ytmLikeSong", "YTM Like", keyboard<&KeyboardController::ytmLikeSong>},
    {"ytmDislikeOrNext", "YTM Dislike/Next", keyboard<&KeyboardController::ytmDislikeOrNext>},
    {"ytmMuteUnmute", "YTM Mute/Unmute", keyboard<&KeyboardController::ytMuteUnmute>},
    {"ytmFullscreen", "YTM Fullscreen", keyboard<&KeyboardController::ytFullscreen>},
    {"ytmToggleQueue", "YTM Toggle Queue", keyboard<&KeyboardController::ytmToggleQueue>},
    {"spPlayPause", "SP Play/Pause", key<vk::mediaPlayPause>},
    {"spNextTrack", "SP Next Track", key<vk::mediaNextTrack>},
    {"spPreviousTrack", "SP Previous Track", key<vk::mediaPrevTrack>},
    {"spShuffle", "SP Shuffle", keyboard<&KeyboardController::spShuffle>},
    {"spRepeat", "SP Repeat", keyboard<&KeyboardController::spRepeat>},
    {"spMuteUnmute", "SP Mute/Unmute", key<vk::volumeMute>},
    {"spLikeSong", "SP Like Song", keyboard<&KeyboardController::spLikeSong>},
    {"nfPlayPause", "NF Play/Pause", key<vk::space>},
    {"nfSeekForward", "NF Seek Forward", key<vk::right>},
    {"nfSeekBackward", "NF Seek Backward", key<vk::left>},
    {"nfNextEpisode", "NF Next Episode", keyboard<&KeyboardController::ytNextVideo>},
    {"nfVolumeUp", "NF Volume Up", key<vk::up>},
    {"nfVolumeDown", "NF Volume Down", key<vk::down>},
    {"nfMuteUnmute", "NF Mute/Unmute", keyboard<&KeyboardController::ytMuteUnmute>},
    {"nfFullscreen", "NF Fullscreen", keyboard<&KeyboardController::ytFullscreen>},
    {"nfSkipIntro", "NF Skip Intro", keyboard<&KeyboardController::nfSkipIntro>},
}};

// Linear search over the table. Returns null for any type not listed, including an empty one.
const Command* find(std::string_view type) {
    const auto it = std::find_if(commands.begin(), commands.end(),
                                 [&](const Command& c) { return c.type == type; });
    return it == commands.end() ? nullptr : &*it;
}

} // namespace

// Built at compile time from the table, so the labels keep the table's order and cannot drift from
// it.
constexpr std::array<CommandLabel, 49> commandLabels = [] {
    std::array<CommandLabel, 49> labels{};
    std::transform(commands.begin(), commands.end(), labels.begin(), [](const Command& c) {
        return CommandLabel{c.type, c.label};
    });
    return labels;
}();

// Uses the same lookup as execute, so a type has a label exactly when execute knows it.
std::optional<std::string_view> commandLabel(std::string_view type) {
    const Command* command = find(type);
    if (!command)
        return std::nullopt;
    return command->label;
}

CommandExecutor::CommandExecutor()
    : CommandExecutor(WinInput(platform::sendInput), platform::nativeWindowSystem()) {}

CommandExecutor::CommandExecutor(WinInput input, platform::WindowSystem& windows)
    : _input(input)
    , _volumeController(input)
    , _windowController(windows)
    , _keyboardController(input) {}

// Outcomes traced: an unknown type gives unsupported, naming the type. A row without an action
// (ping, unpair) gives success without touching the system. An action returning true gives
// success. Only zandivo::Error is caught; any other exception propagates to the caller.
CommandResult CommandExecutor::execute(const RemoteCommand& command) const {
    const Command* entry = find(command.type());
    if (!entry)
        return CommandResult::unsupported("Command \"" + command.type() +
                                          "\" is not implemented on Windows");
    if (!entry->action)
        return CommandResult::success;
    try {
        if (entry->action(*this, command))
            return CommandResult::success;
    } catch (const Error& error) {
        // The phone's answer has one fixed failure reason; the system's own goes to the log.
        qCWarning(lcPlatform, "Command \"%s\" failed: %s", command.type().c_str(), error.what());
    }
    // Reached both when the action returned false and when it threw Error, so the phone gets the
    // same failure either way.
    return CommandResult::failure();
}

} // namespace zandivo
