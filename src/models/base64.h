#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <string>
#include <string_view>

// Base64 in the standard alphabet of RFC 4648 with "=" padding, the form the phone sends.
namespace zandivo {

std::string toBase64(QByteArrayView bytes);

// Accepts only padded text in the standard alphabet (no white space, no URL-safe letters);
// fails with a zandivo::Error naming the offending offset or length.
QByteArray fromBase64(std::string_view text);

} // namespace zandivo
