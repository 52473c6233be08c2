#pragma once

#include "core/commands/keyboard_controller.h"
#include "core/commands/volume_controller.h"
#include "core/commands/win_input.h"
#include "core/commands/window_controller.h"
#include "models/command_result.h"
#include "models/remote_command.h"
#include "platform/window_system.h"

#include <array>
#include <optional>
#include <string_view>

namespace zandivo {

struct CommandLabel {
    std::string_view type;
    std::string_view label;
};

// Every command type the executor knows, in its order, with the label shown as the last command.
extern const std::array<CommandLabel, 49> commandLabels;

// The label of a command type; absent for a type outside the table.
std::optional<std::string_view> commandLabel(std::string_view type);

// Turns one phone command into one action on the PC and the result for the phone.
class CommandExecutor {
public:
    // Keys through the platform's SendInput, windows through the platform's window system.
    CommandExecutor();
    CommandExecutor(WinInput input, platform::WindowSystem& windows);

    // Success, the failure result when the system refused the action (or there was no
    // foreground window), or unsupported for a type outside the table. A refusal that comes
    // with a reason (a zandivo::Error from the platform) writes it to standard error.
    CommandResult execute(const RemoteCommand& command) const;

    const WinInput& input() const { return _input; }
    const VolumeController& volumeController() const { return _volumeController; }
    const WindowController& windowController() const { return _windowController; }
    const KeyboardController& keyboardController() const { return _keyboardController; }

private:
    WinInput _input;
    VolumeController _volumeController;
    WindowController _windowController;
    KeyboardController _keyboardController;
};

} // namespace zandivo
