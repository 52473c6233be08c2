#pragma once

#include "models/strict_json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <string>

namespace zandivo {

// The server's answer to a handshake or a PIN: "challenge", "approved" or "denied".
class ServerMessage {
public:
    // Carries the server's certificate fingerprint, sent as Base64.
    static ServerMessage challenge(QByteArrayView fingerprint);
    static const ServerMessage approved;
    static const ServerMessage denied;

    const std::string& type() const { return _type; }
    const std::optional<QByteArray>& payload() const { return _payload; }

    // {"type":...} with "payload" second, only for a challenge.
    Json toJson() const;

private:
    ServerMessage(std::string type, std::optional<QByteArray> payload)
        : _type(std::move(type))
        , _payload(std::move(payload)) {}

    std::string _type;
    std::optional<QByteArray> _payload;
};

} // namespace zandivo
