/*
 * Decodes one command: "type" is required, while a missing or null "seconds" or "step" stays
 * absent.
 */
#include "models/remote_command.h"

#include "models/json_fields.h"

namespace zandivo {

RemoteCommand RemoteCommand::fromJson(const Json& object) {
    auto type = requiredString(object, "type");
    const auto seconds = optionalInteger(object, "seconds");
    const auto step = optionalNumber(object, "step");
    return RemoteCommand(std::move(type), seconds, step);
}

} // namespace zandivo
