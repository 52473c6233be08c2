/*
 * Converts both UTF-8 strings to QString, which replaces invalid bytes, then compares them
 * case-sensitively code unit by code unit.
 */
#include "models/utf16_order.h"

#include <QString>

namespace zandivo {

bool utf16Less(std::string_view left, std::string_view right) {
    const QString leftText = QString::fromUtf8(left.data(), static_cast<qsizetype>(left.size()));
    const QString rightText = QString::fromUtf8(right.data(), static_cast<qsizetype>(right.size()));
    return QString::compare(leftText, rightText, Qt::CaseSensitive) < 0;
}

} // namespace zandivo
