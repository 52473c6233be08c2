#pragma once

#include "models/strict_json.h"

#include <optional>
#include <string>

namespace zandivo {

// The server's answer to one command: "success", "failure" or "unsupported", the last two with a
// reason.
class CommandResult {
public:
    static const CommandResult success;
    // The operating system refused the synthetic input.
    static CommandResult failure();
    // The reason text comes from the executor, which names the command type.
    static CommandResult unsupported(std::string reason);

    const std::string& status() const { return _status; }
    const std::optional<std::string>& reason() const { return _reason; }

    // {"status":...} with "reason" second, only when there is one.
    Json toJson() const;

    bool operator==(const CommandResult&) const = default;

private:
    CommandResult(std::string status, std::optional<std::string> reason)
        : _status(std::move(status))
        , _reason(std::move(reason)) {}

    std::string _status;
    std::optional<std::string> _reason;
};

} // namespace zandivo
