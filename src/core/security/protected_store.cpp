#include "core/security/protected_store.h"

#include "base/error.h"
#include "base/logging.h"
#include "core/security/store_content.h"
#include "platform/app_paths.h"
#include "platform/whole_file.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QScopeGuard>
#include <chrono>

namespace zandivo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFileName = "store.dat";
constexpr const char* kCorruptSuffix = ".corrupt";
constexpr std::size_t kMaxFolderPathLength = 260;
constexpr std::size_t kMaxFolderNameLength = 255;
// A file-system step that keeps failing (a full disk) must not hang the program.
constexpr int kWriteAttempts = 3;
constexpr auto kWriteRetryPause = 100ms;

bool isUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::filesystem::path pathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Creates the folder and its parents unless it exists or its path is too long for Windows.
std::error_code createFolder(const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::exists(folder) && folder.native().size() <= kMaxFolderPathLength)
        std::filesystem::create_directories(folder, error);
    return error;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Kept aside rather than deleted: with the right key (a keyring that comes back) or a repaired
// file, the user can still recover the identity and the pairings. The read fails with the
// error, which tells where the file went when it could be moved.
[[noreturn]] void setAsideAndFail(const std::filesystem::path& path,
                                  const std::filesystem::path& aside, const std::string& diagnostic,
                                  const std::string& failure) {
    std::error_code error;
    std::filesystem::rename(path, aside, error);
    if (error) {
        qCWarning(lcSecurity, "%s Delete corrupt file: %s (cannot move it to %s: %s)",
                  diagnostic.c_str(), utf8(path).c_str(), utf8(aside).c_str(),
                  error.message().c_str());
        throw Error(failure);
    }
    qCWarning(lcSecurity, "%s Delete corrupt file: %s (moved to %s)", diagnostic.c_str(),
              utf8(path).c_str(), utf8(aside).c_str());
    throw StoreSetAside(failure, aside);
}

} // namespace

std::optional<std::string> sanitizedFolderName(std::string_view name) {
    std::string result;
    for (char c : name)
        result += std::string_view("<>:\"/\\|?*").find(c) == std::string_view::npos ? c : '_';
    while (!result.empty() && std::isspace(static_cast<unsigned char>(result.back())))
        result.pop_back();
    while (!result.empty() && result.back() == '.')
        result.pop_back();
    std::size_t characters = 0;
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (isUtf8Continuation(result[i]))
            continue;
        if (++characters > kMaxFolderNameLength) {
            result.resize(i);
            break;
        }
    }
    if (result.empty())
        return std::nullopt;
    return result;
}

ProtectedStore::ProtectedStore() = default;

ProtectedStore::ProtectedStore(std::filesystem::path folder)
    : _folder(std::move(folder)) {}

std::filesystem::path ProtectedStore::_storeFolder() const {
    if (_folder)
        return *_folder;
    const std::optional<std::filesystem::path> roaming = platform::roamingAppDataFolder();
    if (!roaming)
        throw Error("Unable to get application support directory");
    const platform::VersionStrings strings = platform::executableVersionStrings();
    std::optional<std::string> product = sanitizedFolderName(strings.productName.value_or(""));
    if (!product)
        product = sanitizedFolderName(utf8(platform::executablePath().stem()));
    std::filesystem::path folder = *roaming;
    if (auto company = sanitizedFolderName(strings.companyName.value_or("")))
        folder /= pathFromUtf8(*company);
    if (product)
        folder /= pathFromUtf8(*product);
    return folder;
}

std::filesystem::path ProtectedStore::filePath() const {
    return std::filesystem::absolute(_storeFolder() / kFileName).lexically_normal();
}

std::filesystem::path ProtectedStore::asidePath() const {
    std::filesystem::path aside = filePath();
    aside += kCorruptSuffix;
    return aside;
}

const platform::DataProtection& ProtectedStore::_protection() {
    if (!_dataProtection) {
        const std::filesystem::path folder = filePath().parent_path();
        // A platform without a secret service keeps its key in this folder.
        createFolder(folder);
        _dataProtection.emplace(folder);
    }
    return *_dataProtection;
}

Json ProtectedStore::_readContent() {
    const std::filesystem::path path = filePath();
    std::optional<std::vector<std::uint8_t>> encrypted;
    try {
        encrypted = platform::readWholeFile(path);
    } catch (const Error& e) {
        // Not read whole, so nothing is known about its content: it stays as it is.
        qCWarning(lcSecurity, "Reading file has been deleted by another process. %s", e.what());
        throw;
    }
    if (!encrypted)
        return Json::object();
    const platform::DataProtection& protection = _protection();

    std::vector<std::uint8_t> plaintext;
    try {
        plaintext = protection.unprotect(*encrypted);
    } catch (const Error& e) {
        setAsideAndFail(path, asidePath(), std::string("Failed to decrypt data: ") + e.what(),
                        e.what());
    }
    try {
        return parseStoreContent(
            std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
    } catch (const CorruptStoreContent& e) {
        setAsideAndFail(path, asidePath(), e.diagnostic, e.what());
    }
}

QCoro::Task<std::optional<std::string>> ProtectedStore::read(std::string key) {
    const Json content = _readContent();
    const auto member = content.find(key);
    if (member == content.end())
        co_return std::nullopt;
    co_return member->get<std::string>();
}

QCoro::Task<> ProtectedStore::write(std::string key, std::string value) {
    const std::uint64_t ticket = _nextTicket++;
    co_await _waitForTurn(ticket);
    // Hand the turn on from the event loop, not from inside this coroutine's unwinding.
    const auto passTurn = qScopeGuard([this] {
        ++_servingTicket;
        QMetaObject::invokeMethod(this, &ProtectedStore::writeFinished, Qt::QueuedConnection);
    });

    // A file that cannot be read, or is corrupt, fails the write: writing the one entry alone
    // would drop the others.
    Json content = _readContent();
    content[key] = value;
    const std::string plaintext = toCompactJson(content);
    const std::vector<std::uint8_t> encrypted = _protection().protect(bytesOf(plaintext));
    co_await _replaceFile(filePath(), encrypted);
}

QCoro::Task<> ProtectedStore::_waitForTurn(std::uint64_t ticket) {
    while (_servingTicket != ticket)
        co_await qCoro(this, &ProtectedStore::writeFinished);
}

QCoro::Task<> ProtectedStore::_replaceFile(const std::filesystem::path& path,
                                           const std::vector<std::uint8_t>& bytes) const {
    // A file held open by another program for a moment (a virus scanner) lets go soon; a full
    // or read-only disk does not, and the last failure goes to the caller.
    for (int attempt = 1;; ++attempt) {
        try {
            if (const std::error_code error = createFolder(path.parent_path()))
                throw Error("Cannot create " + utf8(path.parent_path()) + ": " + error.message());
            platform::replaceWholeFile(path, bytes);
            co_return;
        } catch (const Error&) {
            if (attempt == kWriteAttempts)
                throw;
        }
        co_await QCoro::sleepFor(kWriteRetryPause);
    }
}

} // namespace zandivo
