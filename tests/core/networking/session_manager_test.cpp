#include "app/app_container.h"
#include "app/app_state.h"
#include "core/commands/command_executor.h"
#include "core/networking/session_manager.h"
#include "core/networking/tls_server.h"
#include "core/networking/zandivo_framer.h"
#include "core/security/certificate_manager.h"
#include "core/security/pin_manager.h"
#include "core/security/protected_store.h"
#include "core/security/trusted_device_store.h"
#include "support/recording_send_input.h"
#include "support/stderr_capture.h"
#include "support/wait_for.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace zandivo {
namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

// Spins the event loop until the condition holds or five seconds have passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The diagnostic lines of the sessions, without the store's own remarks.
std::vector<std::string> sessionLines(test::StderrCapture& capture) {
    std::vector<std::string> result;
    for (const std::string& line : capture.lines()) {
        for (const char* prefix : {"Session error: ", "Decode error: ", "Command decode error: "})
            if (line.starts_with(prefix))
                result.push_back(line);
    }
    return result;
}

std::string base64(const QByteArray& bytes) {
    return bytes.toBase64().toStdString();
}

// A phone on loopback: a real TLS client that checks no certificate, reading whole frames.
class TestPhone {
public:
    explicit TestPhone(quint16 port) {
        QSslConfiguration configuration = socket.sslConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.setSslConfiguration(configuration);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        EXPECT_TRUE(eventually([&] { return socket.isEncrypted(); }))
            << socket.errorString().toStdString();
    }

    void send(const std::string& payload) {
        socket.write(ZandivoFramer::frame(QByteArray::fromStdString(payload)));
    }
    void sendRaw(const QByteArray& bytes) { socket.write(bytes); }
    void handshake(const std::string& name, const std::string& id,
                   std::optional<QByteArray> fingerprint = {},
                   const std::string& hostName = "phone.local") {
        std::string text = R"({"deviceName":")" + name + R"(","deviceID":")" + id +
                           R"(","hostName":")" + hostName + '"';
        if (fingerprint)
            text += R"(,"pinnedCertFingerprint":")" + base64(*fingerprint) + '"';
        send(text + "}");
    }

    // The next payload; nothing once the server has closed the connection.
    std::optional<std::string> next() {
        std::optional<std::string> payload;
        const bool settled = eventually([&] {
            if (socket.bytesAvailable() > 0)
                _deframer.feed(socket.readAll());
            if (auto ready = _deframer.next()) {
                payload = std::string(ready->bytes());
                return true;
            }
            return socket.state() == QAbstractSocket::UnconnectedState;
        });
        EXPECT_TRUE(settled) << "no frame and no close within the time limit";
        return payload;
    }

    bool closedByServer(std::chrono::milliseconds limit = 5s) {
        return eventually([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                          limit);
    }

    QByteArray serverFingerprint() const {
        return QCryptographicHash::hash(socket.peerCertificate().toDer(),
                                        QCryptographicHash::Sha256);
    }

    QSslSocket socket;

private:
    ZandivoFramer::Deframer _deframer;
};

class NoForegroundWindow : public platform::WindowSystem {
public:
    platform::WindowHandle foreground() override { return 0; }
    void minimize(platform::WindowHandle) override {}
    void close(platform::WindowHandle) override {}
};

// What the window would show after one notification.
struct Snapshot {
    std::optional<QString> pairingDeviceName;
    std::optional<QString> pairingPin;
    QStringList connected;
    QString lastCommand;
};

constexpr const char* kSuccess = R"({"status":"success"})";
constexpr const char* kApproved = R"({"type":"approved"})";
constexpr const char* kDenied = R"({"type":"denied"})";

// The container's wiring with real parts (store, identity, listener, TLS) and a recording
// SendInput where commands would press keys.
class SessionManagerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        identityStore = new ProtectedStore(std::filesystem::path(std::getenv("HOME")) / "identity");
        identity = new CertificateManager(*identityStore);
        test::waitFor(identity->loadOrCreate());
    }
    static void TearDownTestSuite() {
        delete identity;
        delete identityStore;
    }

    void SetUp() override {
        test::waitFor(trustedDevices.load());
        QObject::connect(&manager, &SessionManager::connectionsChanged,
                         [this](const QList<ConnectedDevice>& devices) {
                             state.setConnectedDevices(devices);
                             state.setTrustedDevices(trustedDevices.allDevices());
                         });
        QObject::connect(&manager, &SessionManager::commandReceived, &state,
                         &AppState::setLastCommand);
        QObject::connect(&manager, &SessionManager::pairingRequested, &state,
                         &AppState::startPairing);
        QObject::connect(&manager, &SessionManager::pairingEnded, &state, &AppState::endPairing);
        for (const auto signal :
             {&AppState::pairingDeviceNameChanged, &AppState::pairingPinChanged,
              &AppState::connectedDevicesChanged, &AppState::lastCommandChanged}) {
            QObject::connect(&state, signal, [this] {
                timeline.push_back({state.pairingDeviceName(), state.pairingPin(),
                                    state.connectedDevices(), state.lastCommand()});
            });
        }
        port = test::waitFor(server.start([this](Connection connection) {
            sessions.push_back(manager.handleConnection(std::move(connection)));
        }));
    }

    // Every session must come to its end once its phone is gone.
    void TearDown() override {
        test::waitFor(server.stop());
        EXPECT_TRUE(eventually([this] {
            return std::all_of(sessions.begin(), sessions.end(),
                               [](const QCoro::Task<>& s) { return s.isReady(); });
        })) << "a session did not end";
    }

    static std::string pin() { return PinManager::pinFromFingerprint(identity->fingerprint()); }
    static std::string otherPin() { return pin() == "000000" ? "000001" : "000000"; }

    // A phone approved with the PIN.
    std::unique_ptr<TestPhone> paired(const std::string& name, const std::string& id) {
        auto phone = std::make_unique<TestPhone>(port);
        phone->handshake(name, id);
        EXPECT_THAT(phone->next(), testing::Optional(StartsWith(R"({"type":"challenge")")));
        phone->send(R"({"pin":")" + pin() + R"("})");
        EXPECT_EQ(phone->next(), kApproved);
        EXPECT_TRUE(eventually([&] { return !state.connectedDevices().isEmpty(); }));
        return phone;
    }

    // Every later store write fails: it cannot read what is there.
    void corruptStore() {
        std::filesystem::create_directories(storage.filePath().parent_path());
        std::ofstream(storage.filePath(), std::ios::binary | std::ios::trunc) << "not a store";
    }

    bool everShowedPairing() const {
        return std::any_of(timeline.begin(), timeline.end(),
                           [](const Snapshot& s) { return s.pairingPin.has_value(); });
    }

    static inline ProtectedStore* identityStore = nullptr;
    static inline CertificateManager* identity = nullptr;

    ProtectedStore storage{std::filesystem::path(std::getenv("HOME")) /
                           testing::UnitTest::GetInstance()->current_test_info()->name()};
    TrustedDeviceStore trustedDevices{storage};
    test::RecordingSendInput sendInput;
    NoForegroundWindow windows;
    CommandExecutor executor{WinInput(sendInput.function()), windows};
    AppState state;
    std::vector<Snapshot> timeline;
    SessionManager manager{executor, identity->fingerprint(), trustedDevices};
    TlsServer server{*identity};
    quint16 port = 0;
    std::vector<QCoro::Task<>> sessions;
};

TEST_F(SessionManagerTest, CorrectPinApprovesAndClearsThePairingDisplayBeforeListingThePhone) {
    TestPhone phone(port);
    phone.handshake("Kitchen", "A1", {}, "kitchen.local");
    EXPECT_EQ(phone.next(),
              R"({"type":"challenge","payload":")" + base64(phone.serverFingerprint()) + R"("})");
    ASSERT_TRUE(eventually([&] { return state.pairingPin().has_value(); }));
    EXPECT_EQ(state.pairingPin(), QString::fromStdString(pin()));
    EXPECT_EQ(state.pairingDeviceName(), "Kitchen");

    // The PIN and a command in one go: "approved" still comes first.
    phone.send(R"({"pin":")" + pin() + R"("})");
    phone.send(R"({"type":"ping"})");
    EXPECT_EQ(phone.next(), kApproved);
    EXPECT_EQ(phone.next(), kSuccess);

    const auto listed = std::find_if(timeline.begin(), timeline.end(), [](const Snapshot& s) {
        return s.connected == QStringList{"Kitchen"};
    });
    ASSERT_NE(listed, timeline.end());
    const auto shown = std::find_if(timeline.begin(), timeline.end(),
                                    [](const Snapshot& s) { return s.pairingPin.has_value(); });
    const auto cleared = std::find_if(shown, timeline.end(),
                                      [](const Snapshot& s) { return !s.pairingPin.has_value(); });
    EXPECT_LT(cleared, listed);
    EXPECT_THAT(state.trustedDevices(),
                ElementsAre(TrustedDevice("A1", "Kitchen", "kitchen.local")));
    EXPECT_TRUE(trustedDevices.isTrusted("A1"));
}

TEST_F(SessionManagerTest, WrongPinIsDeniedThenClosedAndANewConnectionMayTryAgain) {
    {
        TestPhone phone(port);
        phone.handshake("Kitchen", "A1");
        phone.next();
        phone.send(R"({"pin":")" + otherPin() + R"("})");
        EXPECT_EQ(phone.next(), kDenied);
        QElapsedTimer sinceDenied;
        sinceDenied.start();
        ASSERT_TRUE(phone.closedByServer());
        EXPECT_GE(sinceDenied.elapsed(), 150);
        EXPECT_LT(sinceDenied.elapsed(), 2000);
        EXPECT_EQ(state.pairingPin(), std::nullopt);
        EXPECT_FALSE(trustedDevices.isTrusted("A1"));
        EXPECT_THAT(state.connectedDevices(), IsEmpty());
    }
    const auto again = paired("Kitchen", "A1");
    EXPECT_TRUE(trustedDevices.isTrusted("A1"));
}

// A PIN answer that never arrives in a readable form: the display is cleared, nothing more
// is sent, and the connection closes.
struct UnreadableAnswer {
    const char* name;
    std::function<void(TestPhone&)> answer;
    std::vector<std::string> linePrefixes;
};
void PrintTo(const UnreadableAnswer& row, std::ostream* out) {
    *out << row.name;
}

class SessionManagerUnreadableAnswer : public SessionManagerTest,
                                       public testing::WithParamInterface<UnreadableAnswer> {};

TEST_P(SessionManagerUnreadableAnswer, ClearsThePairingDisplayAndCloses) {
    auto phone = std::make_unique<TestPhone>(port);
    phone->handshake("Kitchen", "A1");
    phone->next();
    ASSERT_TRUE(eventually([&] { return state.pairingPin().has_value(); }));
    test::StderrCapture capture;
    GetParam().answer(*phone);
    ASSERT_TRUE(eventually([&] { return !state.pairingPin().has_value(); }));
    if (phone->socket.state() != QAbstractSocket::UnconnectedState) {
        EXPECT_EQ(phone->next(), std::nullopt) << "nothing more is sent";
    }
    const std::vector<std::string> lines = sessionLines(capture);
    ASSERT_EQ(lines.size(), GetParam().linePrefixes.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_THAT(lines[i], StartsWith(GetParam().linePrefixes[i]));
    EXPECT_FALSE(trustedDevices.isTrusted("A1"));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SessionManagerUnreadableAnswer,
    testing::Values(
        UnreadableAnswer{
            "PinAsANumber", [](TestPhone& p) { p.send(R"({"pin":123456})"); }, {"Decode error: "}},
        UnreadableAnswer{"NotJson", [](TestPhone& p) { p.send("pin please"); }, {"Decode error: "}},
        UnreadableAnswer{"OversizedFrame",
                         [](TestPhone& p) { p.sendRaw(QByteArray::fromHex("00100001")); },
                         {"Decode error: Frame payload too large: 1048577 bytes (max 1048576)"}},
        UnreadableAnswer{"PhoneClosesWhileThePinIsShown",
                         [](TestPhone& p) { p.socket.disconnectFromHost(); },
                         {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionManagerTest, AFirstFrameThatDoesNotDecodeClosesWithoutAWord) {
    for (const std::string payload : {"", "[]", R"({"deviceName":"Kitchen"})"}) {
        test::StderrCapture capture;
        TestPhone phone(port);
        phone.send(payload);
        EXPECT_EQ(phone.next(), std::nullopt) << payload;
        EXPECT_THAT(sessionLines(capture), ElementsAre(StartsWith("Decode error: "))) << payload;
    }
    EXPECT_FALSE(everShowedPairing());
}

TEST_F(SessionManagerTest, TrustedDeviceWithTheServerFingerprintIsApprovedAtOnceWithItsNewNames) {
    test::waitFor(trustedDevices.trust("A1", "Old name", "old.local"));
    TestPhone phone(port);
    phone.handshake("Kitchen", "A1", identity->fingerprint(), "kitchen.local");
    EXPECT_EQ(phone.next(), kApproved);
    ASSERT_TRUE(eventually([&] { return !state.connectedDevices().empty(); }));
    EXPECT_THAT(state.connectedDevices(), ElementsAre("Kitchen"));
    EXPECT_THAT(state.trustedDevices(),
                ElementsAre(TrustedDevice("A1", "Kitchen", "kitchen.local")));
    EXPECT_FALSE(everShowedPairing());
    phone.send(R"({"type":"ping"})");
    EXPECT_EQ(phone.next(), kSuccess);
}

struct ChallengedHandshake {
    const char* name;
    bool trusted;
    std::function<std::optional<QByteArray>(QByteArray)> fingerprint;
};
void PrintTo(const ChallengedHandshake& row, std::ostream* out) {
    *out << row.name;
}

class SessionManagerChallenge : public SessionManagerTest,
                                public testing::WithParamInterface<ChallengedHandshake> {};

TEST_P(SessionManagerChallenge, ChallengesAndShowsThePin) {
    if (GetParam().trusted)
        test::waitFor(trustedDevices.trust("A1", "Kitchen", ""));
    TestPhone phone(port);
    phone.handshake("Kitchen", "A1", GetParam().fingerprint(identity->fingerprint()));
    EXPECT_THAT(phone.next(), testing::Optional(StartsWith(R"({"type":"challenge")")));
    ASSERT_TRUE(eventually([&] { return state.pairingPin().has_value(); }));
    phone.send(R"({"pin":")" + pin() + R"("})");
    EXPECT_EQ(phone.next(), kApproved);
}

INSTANTIATE_TEST_SUITE_P(
    Handshakes, SessionManagerChallenge,
    testing::Values(ChallengedHandshake{"TrustedWithoutFingerprint", true,
                                        [](QByteArray) { return std::nullopt; }},
                    ChallengedHandshake{"TrustedWith31Bytes", true,
                                        [](QByteArray f) { return f.first(31); }},
                    ChallengedHandshake{"TrustedWithTheLastByteWrong", true,
                                        [](QByteArray f) {
                                            f[31] = static_cast<char>(f[31] ^ 1);
                                            return f;
                                        }},
                    ChallengedHandshake{"TrustedWithTheFingerprintAndAByteMore", true,
                                        [](QByteArray f) { return f + 'x'; }},
                    ChallengedHandshake{"UntrustedWithTheRightFingerprint", false,
                                        [](QByteArray f) { return f; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionManagerTest, CommandsAreAnsweredOneByOneAndLabelled) {
    const auto phone = paired("Kitchen", "A1");
    const struct {
        std::string payload;
        std::optional<std::string> answer; // nothing: no answer, the connection stays
        const char* lastCommand;
        std::size_t sendInputCalls;
        std::vector<std::string> linePrefixes;
    } rows[] = {
        {R"({"type":"ping"})", kSuccess, "\u2014", 0, {}},
        {R"({"type":"ytmLikeSong"})", kSuccess, "YTM Like", 1, {}},
        {R"({"type":"minimizeFrontmostWindow"})",
         R"({"status":"failure","reason":"SendInput was rejected by the OS"})",
         "Minimize Window",
         1,
         {}},
        {R"({"type":"TogglePlayPause"})",
         R"({"status":"unsupported","reason":"Command \"TogglePlayPause\" is not implemented on Windows"})",
         "TogglePlayPause",
         1,
         {}},
        {R"({"type":7})", std::nullopt, "TogglePlayPause", 1, {"Command decode error: "}},
        {"\xff\xfe", std::nullopt, "TogglePlayPause", 1, {"Command decode error: "}},
        {R"({"type":"volumeUp","step":0.05})", kSuccess, "Volume Up", 2, {}},
    };
    for (const auto& row : rows) {
        test::StderrCapture capture;
        phone->send(row.payload);
        // A ping behind every command shows that the connection is still served, in order.
        phone->send(R"({"type":"ping"})");
        if (row.answer)
            EXPECT_EQ(phone->next(), *row.answer) << row.payload;
        EXPECT_EQ(phone->next(), kSuccess) << row.payload;
        EXPECT_EQ(state.lastCommand(), row.lastCommand) << row.payload;
        EXPECT_EQ(sendInput.calls.size(), row.sendInputCalls) << row.payload;
        const std::vector<std::string> lines = sessionLines(capture);
        ASSERT_EQ(lines.size(), row.linePrefixes.size()) << row.payload;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_THAT(lines[i], StartsWith(row.linePrefixes[i]));
    }
    EXPECT_EQ(sendInput.calls.back().count, 6u) << "volumeUp with step 0.05: three taps";
}

TEST_F(SessionManagerTest,
       UnpairForgetsTheDeviceClosesWithoutAnswerAndTheNextConnectionIsChallenged) {
    const auto phone = paired("Kitchen", "A1");
    const QByteArray fingerprint = phone->serverFingerprint();
    phone->send(R"({"type":"unpair"})");
    EXPECT_EQ(phone->next(), std::nullopt);
    EXPECT_FALSE(trustedDevices.isTrusted("A1"));
    EXPECT_THAT(state.connectedDevices(), IsEmpty());
    EXPECT_THAT(state.trustedDevices(), IsEmpty());
    EXPECT_EQ(state.lastCommand(), "\u2014");

    TestPhone again(port);
    again.handshake("Kitchen", "A1", fingerprint);
    EXPECT_THAT(again.next(), testing::Optional(StartsWith(R"({"type":"challenge")")));
}

TEST_F(SessionManagerTest, ASecondConnectionOfTheDeviceDropsTheFirst) {
    const auto first = paired("Kitchen", "A1");
    TestPhone second(port);
    second.handshake("Kitchen", "A1", identity->fingerprint());
    EXPECT_EQ(second.next(), kApproved);
    EXPECT_TRUE(first->closedByServer());
    // Once the first session has ended, the registry still holds the second connection.
    ASSERT_TRUE(eventually([&] { return sessions.size() == 2 && sessions[0].isReady(); }));
    EXPECT_THAT(state.connectedDevices(), ElementsAre("Kitchen"));
    EXPECT_THAT(state.connectedDeviceIDs(), ElementsAre("A1"));
    second.send(R"({"type":"ping"})");
    EXPECT_EQ(second.next(), kSuccess);
}

TEST_F(SessionManagerTest, ACommandFollowedByThePhoneClosingItsSideIsExecutedAndAnsweredFirst) {
    const auto phone = paired("Kitchen", "A1");
    // The command and the end of the phone's side reach the server together.
    phone->send(R"({"type":"ytPlayPause"})");
    ASSERT_TRUE(phone->socket.flush());
    ASSERT_EQ(phone->socket.encryptedBytesToWrite() + phone->socket.bytesToWrite(), 0);
    ::shutdown(static_cast<int>(phone->socket.socketDescriptor()), SHUT_WR);
    EXPECT_EQ(phone->next(), kSuccess);
    EXPECT_EQ(state.lastCommand(), "YT Play/Pause");
    EXPECT_EQ(sendInput.calls.size(), 1u);
    EXPECT_TRUE(phone->closedByServer());
    EXPECT_TRUE(eventually([&] { return state.connectedDevices().empty(); }));
}

TEST_F(SessionManagerTest, AnOversizedFrameAfterApprovalEndsTheSessionSilently) {
    const auto phone = paired("Kitchen", "A1");
    test::StderrCapture capture;
    phone->sendRaw(QByteArray::fromHex("00100001"));
    EXPECT_TRUE(phone->closedByServer());
    EXPECT_TRUE(eventually([&] { return state.connectedDevices().empty(); }));
    EXPECT_THAT(sessionLines(capture), IsEmpty());
    EXPECT_TRUE(trustedDevices.isTrusted("A1"));
}

TEST_F(SessionManagerTest, ConnectedNamesAreSortedByCodeUnitsAndKeepDuplicates) {
    const auto a = paired("Phone", "A1");
    const auto b = paired("alpha", "B2");
    const auto c = paired("Phone", "C3");
    const auto d = paired("Zeta", "D4");
    ASSERT_TRUE(eventually([&] { return state.connectedDevices().size() == 4; }));
    EXPECT_THAT(state.connectedDevices(), ElementsAre("Phone", "Phone", "Zeta", "alpha"));
    EXPECT_THAT(state.connectedDeviceIDs(), ElementsAre("A1", "C3", "D4", "B2"));
}

TEST_F(SessionManagerTest, RevokingAConnectedDeviceDropsItsConnectionSilently) {
    const auto kitchen = paired("Kitchen", "A1");
    const auto den = paired("Den", "B2");
    ASSERT_TRUE(eventually([&] { return state.connectedDevices().size() == 2; }));
    test::waitFor(manager.revokeDevice("A1"));
    EXPECT_THAT(state.connectedDevices(), ElementsAre("Den"));
    EXPECT_EQ(kitchen->next(), std::nullopt);
    EXPECT_FALSE(trustedDevices.isTrusted("A1"));
    den->send(R"({"type":"ping"})");
    EXPECT_EQ(den->next(), kSuccess);
}

// The shutdown's step: no session may still be waiting once the event loop stops.
TEST_F(SessionManagerTest, DisconnectAllDropsEveryoneAndReturnsOnceEverySessionHasEnded) {
    int reports = 0;
    QObject::connect(&manager, &SessionManager::connectionsChanged, [&] { ++reports; });
    test::waitFor(manager.disconnectAll());
    EXPECT_EQ(reports, 1);

    const auto kitchen = paired("Kitchen", "A1");
    const auto den = paired("Den", "B2");
    TestPhone hall(port);
    hall.handshake("Hall", "C3");
    ASSERT_TRUE(eventually([&] { return state.pairingPin().has_value(); }));
    reports = 0;
    test::waitFor(manager.disconnectAll());
    EXPECT_TRUE(std::all_of(sessions.begin(), sessions.end(),
                            [](const QCoro::Task<>& s) { return s.isReady(); }));
    EXPECT_EQ(reports, 1);
    EXPECT_THAT(state.connectedDevices(), IsEmpty());
    EXPECT_EQ(state.pairingPin(), std::nullopt);
    EXPECT_TRUE(kitchen->closedByServer());
    EXPECT_TRUE(den->closedByServer());
    EXPECT_TRUE(hall.closedByServer());
    EXPECT_EQ(reports, 1) << "the dropped sessions leave the registry alone";
}

TEST_F(SessionManagerTest, AStoreWriteFailingDuringPairingClearsTheDisplayAndCloses) {
    TestPhone phone(port);
    phone.handshake("Kitchen", "A1");
    phone.next();
    ASSERT_TRUE(eventually([&] { return state.pairingPin().has_value(); }));
    corruptStore();
    test::StderrCapture capture;
    phone.send(R"({"pin":")" + pin() + R"("})");
    EXPECT_EQ(phone.next(), std::nullopt) << "no approval without a persisted trust";
    EXPECT_EQ(state.pairingPin(), std::nullopt);
    EXPECT_THAT(state.connectedDevices(), IsEmpty());
    EXPECT_THAT(sessionLines(capture), ElementsAre(StartsWith("Session error: ")));
}

TEST_F(SessionManagerTest, AStoreWriteFailingAfterApprovalRemovesTheEntryAndCloses) {
    const auto phone = paired("Kitchen", "A1");
    corruptStore();
    test::StderrCapture capture;
    phone->send(R"({"type":"unpair"})");
    EXPECT_EQ(phone->next(), std::nullopt);
    EXPECT_TRUE(eventually([&] { return state.connectedDevices().empty(); }));
    EXPECT_THAT(sessionLines(capture), ElementsAre(StartsWith("Session error: ")));
}

// The composition root itself: its bindings, its revoke and its shutdown.
class AppContainerSessionTest : public testing::Test {
protected:
    void SetUp() override {
        // Advertising fails at once without a system bus; the listener serves all the same.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
        // The state already shows the request when the window is asked for.
        QObject::connect(&container, &AppContainer::windowRequested, [this] {
            presentedWith.push_back(container.state().pairingDeviceName());
        });
        test::waitFor(container.start());
        port = container.listeningPort();
        ASSERT_NE(port, 0);
    }

    std::unique_ptr<TestPhone> paired(const std::string& name, const std::string& id) {
        auto phone = std::make_unique<TestPhone>(port);
        phone->handshake(name, id);
        phone->next();
        EXPECT_EQ(container.state().pairingDeviceName(), QString::fromStdString(name));
        phone->send(R"({"pin":")" + container.state().pairingPin()->toStdString() + R"("})");
        EXPECT_EQ(phone->next(), kApproved);
        EXPECT_TRUE(eventually([&] { return container.state().connectedDevices().size() > 0; }));
        return phone;
    }

    AppContainer container;
    std::vector<std::optional<QString>> presentedWith;
    quint16 port = 0;
};

TEST_F(AppContainerSessionTest, PairingPresentsTheWindowAndRevokingDropsTheConnection) {
    const auto kitchen = paired("Kitchen", "A1");
    EXPECT_THAT(presentedWith, ElementsAre(std::optional<QString>("Kitchen")));
    EXPECT_EQ(container.state().pairingPin(), std::nullopt);
    EXPECT_THAT(container.state().trustedDevices(),
                ElementsAre(TrustedDevice("A1", "Kitchen", "phone.local")));

    kitchen->send(R"({"type":"nfSkipIntro"})");
    EXPECT_THAT(kitchen->next(), testing::Optional(StartsWith(R"({"status":)")));
    EXPECT_EQ(container.state().lastCommand(), "NF Skip Intro");

    test::waitFor(container.revokeDevice("A1"));
    EXPECT_THAT(container.state().connectedDevices(), IsEmpty());
    EXPECT_THAT(container.state().trustedDevices(), IsEmpty());
    EXPECT_EQ(kitchen->next(), std::nullopt);
}

// A connection change reports the connected phones first, then the refreshed trusted list.
TEST_F(AppContainerSessionTest, AConnectionChangeUpdatesTheConnectedThenTheTrustedDevices) {
    std::vector<std::string> changes;
    QObject::connect(&container.state(), &AppState::connectedDevicesChanged, [&] {
        changes.push_back("connected " +
                          container.state().connectedDevices().join(",").toStdString());
    });
    QObject::connect(&container.state(), &AppState::trustedDevicesChanged, [&] {
        changes.push_back("trusted " + std::to_string(container.state().trustedDevices().size()));
    });
    const auto kitchen = paired("Kitchen", "A1");
    EXPECT_THAT(changes, ElementsAre("connected Kitchen", "trusted 1"));
}

TEST_F(AppContainerSessionTest, ShutdownDropsThePhonesClosesTheListenerAndEndsTheEventLoop) {
    const auto kitchen = paired("Kitchen", "A1");
    const auto den = paired("Den", "B2");
    // As the program runs it: inside the application's event loop, which the shutdown ends.
    QTimer::singleShot(0, &container, [this] { container.shutdown(); });
    QTimer giveUp;
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    giveUp.start(30000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_THAT(container.state().connectedDevices(), IsEmpty());
    EXPECT_TRUE(kitchen->closedByServer());
    EXPECT_TRUE(den->closedByServer());
    QSslSocket late;
    late.connectToHost(QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(
        eventually([&] { return late.error() == QAbstractSocket::ConnectionRefusedError; }));
}

} // namespace
} // namespace zandivo
