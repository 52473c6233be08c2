#pragma once

#include <string_view>

namespace zandivo {

// Ordinal order of UTF-8 strings as their UTF-16 code units compare (a character above
// U+FFFF sorts as its surrogate pair, so before U+E000..U+FFFF); no case folding, no locale.
bool utf16Less(std::string_view left, std::string_view right);

} // namespace zandivo
