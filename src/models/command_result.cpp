/*
 * Builds the three command answers: one shared success with no reason, a failure with a fixed
 * reason, and unsupported with the caller's reason. toJson writes "reason" only when one is set.
 */
#include "models/command_result.h"

namespace zandivo {

const CommandResult CommandResult::success{"success", std::nullopt};

CommandResult CommandResult::failure() {
    return {"failure", "SendInput was rejected by the OS"};
}

CommandResult CommandResult::unsupported(std::string reason) {
    return {"unsupported", std::move(reason)};
}

Json CommandResult::toJson() const {
    Json object = Json::object();
    object["status"] = _status;
    if (_reason)
        object["reason"] = *_reason;
    return object;
}

} // namespace zandivo
