#include "core/security/protected_store.h"

#include "base/error.h"
#include "base/logging.h"
#include "core/security/store_content.h"
#include "platform/app_paths.h"
#include "platform/data_protection.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <chrono>

namespace zandivo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFileName = "store.dat";
constexpr std::size_t kMaxFolderPathLength = 260;
constexpr std::size_t kMaxFolderNameLength = 255;
// A file-system step that keeps failing (a read-only disk) must not hang the program.
constexpr int kWriteAttempts = 5;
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

QString qtPath(const std::filesystem::path& path) {
    return QString::fromStdString(utf8(path));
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

Json ProtectedStore::_readContent() const {
    const std::filesystem::path path = filePath();
    QFile file(qtPath(path));
    if (!file.exists())
        return Json::object();
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcSecurity).noquote()
            << "Reading file has been deleted by another process. " + file.errorString();
        return Json::object();
    }
    const QByteArray encrypted = file.readAll();
    file.close();

    const auto deleteCorruptFile = [&](const std::string& diagnostic) {
        qCWarning(lcSecurity, "%s Delete corrupt file: %s", diagnostic.c_str(), utf8(path).c_str());
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    };
    std::vector<std::uint8_t> plaintext;
    try {
        plaintext = platform::unprotect(
            bytesOf(std::string_view(encrypted.constData(),
                                     static_cast<std::size_t>(encrypted.size()))),
            path.parent_path());
    } catch (const Error& e) {
        deleteCorruptFile(std::string("Failed to decrypt data: ") + e.what());
        throw;
    }
    try {
        return parseStoreContent(
            std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
    } catch (const CorruptStoreContent& e) {
        deleteCorruptFile(e.diagnostic);
        throw Error(e.what());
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

    Json content = _readContent();
    content[key] = value;
    const std::string plaintext = toCompactJson(content);
    const std::filesystem::path path = filePath();
    // Before encrypting: a platform without a secret service keeps its key in this folder.
    createFolder(path.parent_path());
    const std::vector<std::uint8_t> encrypted =
        platform::protect(bytesOf(plaintext), path.parent_path());
    co_await _replaceFile(path, encrypted);
}

QCoro::Task<> ProtectedStore::_waitForTurn(std::uint64_t ticket) {
    while (_servingTicket != ticket)
        co_await qCoro(this, &ProtectedStore::writeFinished);
}

QCoro::Task<> ProtectedStore::_replaceFile(const std::filesystem::path& path,
                                           const std::vector<std::uint8_t>& bytes) const {
    for (int attempt = 1;; ++attempt) {
        std::string failure;
        QSaveFile file(qtPath(path));
        if (const std::error_code error = createFolder(path.parent_path())) {
            failure = "Cannot create " + utf8(path.parent_path()) + ": " + error.message();
        } else if (!file.open(QIODevice::WriteOnly) ||
                   file.write(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<qint64>(bytes.size())) !=
                       static_cast<qint64>(bytes.size()) ||
                   !file.commit()) {
            failure = "Cannot write " + utf8(path) + ": " + file.errorString().toStdString();
        } else {
            co_return;
        }
        qCWarning(lcSecurity, "%s", failure.c_str());
        if (attempt == kWriteAttempts)
            throw Error(failure);
        co_await QCoro::sleepFor(kWriteRetryPause);
    }
}

} // namespace zandivo
