#pragma once

#include "base/error.h"
#include "models/strict_json.h"

#include <string>
#include <string_view>

namespace zandivo {

// Decrypted store content that cannot be used. `diagnostic` is the line's text up to the
// path of the file that is then deleted.
class CorruptStoreContent : public Error {
public:
    CorruptStoreContent(std::string diagnostic, const std::string& error)
        : Error(error)
        , diagnostic(std::move(diagnostic)) {}

    std::string diagnostic;
};

// Decrypted file content to entries: strict UTF-8, a JSON object, string members only.
Json parseStoreContent(std::string_view plaintext);

} // namespace zandivo
