/*
 * Decodes the phone's PIN answer, accepting "pin" only as a string.
 */
#include "models/pin_response.h"

#include "models/json_fields.h"

namespace zandivo {

PinResponse PinResponse::fromJson(const Json& object) {
    return PinResponse(requiredString(object, "pin"));
}

} // namespace zandivo
