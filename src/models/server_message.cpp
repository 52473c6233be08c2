/*
 * Builds the server's replies. The two fixed replies carry no payload. A challenge keeps its own
 * copy of the fingerprint bytes, which toJson writes as Base64 under "payload".
 */
#include "models/server_message.h"

#include "models/base64.h"

namespace zandivo {

const ServerMessage ServerMessage::approved{"approved", std::nullopt};
const ServerMessage ServerMessage::denied{"denied", std::nullopt};

ServerMessage ServerMessage::challenge(QByteArrayView fingerprint) {
    return {"challenge", fingerprint.toByteArray()};
}

Json ServerMessage::toJson() const {
    Json object = Json::object();
    object["type"] = _type;
    if (_payload)
        object["payload"] = toBase64(*_payload);
    return object;
}

} // namespace zandivo
