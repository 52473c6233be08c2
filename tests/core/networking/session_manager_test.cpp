/*
 * Tests SessionManager end to end. TestPhone clients connect over TLS to a real TlsServer on
 * loopback, and each accepted connection becomes a session task kept in sessions. The manager's
 * signals feed an AppState, as the container wires them, and every change of that state is
 * appended to timeline as a Snapshot, so tests can check the order in which the window would
 * update. The cases cover pairing (PIN plus the user's consent, denial, time limits, wrong-PIN
 * blocking), handshake decoding, command answers, unpairing and revocation, store failures,
 * admission limits, fairness and backpressure, and the AppContainer's wiring and shutdown. The
 * identity is shared by the whole suite; each test gets its own store, named after the test.
 */
#include "app/app_container.h"
#include "app/app_state.h"
#include "core/commands/command_executor.h"
#include "core/networking/admission_control.h"
#include "core/networking/session_manager.h"
#include "core/networking/tls_server.h"
#include "core/networking/zandivo_framer.h"
#include "core/security/certificate_manager.h"
#include "core/security/pin_manager.h"
#include "core/security/protected_store.h"
#include "core/security/trusted_device_store.h"
#include "support/recording_send_input.h"
#include "support/stderr_capture.h"
#include "support/test_phone.h"
#include "support/wait_for.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>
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

using test::eventually;
using test::TestPhone;

// The diagnostic lines of the sessions, without the store's own remarks.
std::vector<std::string> sessionLines(test::StderrCapture& capture) {
    // Keeps lines with any of the three session prefixes, in order. The prefixes are disjoint,
    // because "Command decode error: " does not start with "Decode error: ", so each line is kept
    // at most once.
    std::vector<std::string> result;
    for (const std::string& line : capture.lines()) {
        for (const char* prefix : {"Session error: ", "Decode error: ", "Command decode error: "})
            if (line.starts_with(prefix))
                result.push_back(line);
    }
    return result;
}

std::vector<std::string> linesStartingWith(test::StderrCapture& capture,
                                           const std::string& prefix) {
    std::vector<std::string> result;
    for (const std::string& line : capture.lines())
        if (line.starts_with(prefix))
            result.push_back(line);
    return result;
}

// Challenge payloads carry the fingerprint in base64, so expected strings are built the same way.
std::string base64(const QByteArray& bytes) {
    return bytes.toBase64().toStdString();
}

// A window system with no foreground window, where minimizing and closing do nothing.
class NoForegroundWindow : public platform::WindowSystem {
public:
    platform::WindowHandle foreground() override { return 0; }
    void minimize(platform::WindowHandle) override {}
    void close(platform::WindowHandle) override {}
};

// What the window would show after one notification.
struct Snapshot {
    QList<PairingRequest> requests;
    QStringList connected;
    QString lastCommand;
};

// Exact answer texts, compared byte for byte with what the phone reads.
constexpr const char* kSuccess = R"({"status":"success"})";
constexpr const char* kApproved = R"({"type":"approved"})";
constexpr const char* kDenied = R"({"type":"denied"})";

// The container's wiring with real parts (store, identity, admission, listener, TLS) and a
// recording SendInput where commands would press keys.
class SessionManagerTest : public testing::Test {
protected:
    // One identity for the whole suite, loaded or created under HOME. The PIN and the challenge
    // derive from its fingerprint, and TlsServer presents it.
    static void SetUpTestSuite() {
        identityStore = new ProtectedStore(std::filesystem::path(std::getenv("HOME")) / "identity");
        identity = new CertificateManager(*identityStore);
        test::waitFor(identity->loadOrCreate());
    }
    static void TearDownTestSuite() {
        delete identity;
        delete identityStore;
    }

    // Read in SetUp, not in the constructor, so the virtual call reaches the override of
    // SessionManagerTimeLimitTest.
    virtual SessionTimeLimits limits() const { return {}; }

    void SetUp() override {
        // The trusted devices are loaded before the manager is built on them.
        test::waitFor(trustedDevices.load());
        manager = std::make_unique<SessionManager>(executor, identity->fingerprint(),
                                                   trustedDevices, admission, limits());
        // As in the container, the connected list comes first, then the refreshed trusted list;
        // AConnectionChangeUpdatesTheConnectedThenTheTrustedDevices checks that order on the real
        // container.
        QObject::connect(manager.get(), &SessionManager::connectionsChanged,
                         [this](const QList<ConnectedDevice>& devices) {
                             state.setConnectedDevices(devices);
                             state.setTrustedDevices(trustedDevices.allDevices());
                         });
        QObject::connect(manager.get(), &SessionManager::commandReceived, &state,
                         &AppState::setLastCommand);
        QObject::connect(manager.get(), &SessionManager::pairingRequestsChanged, &state,
                         &AppState::setPairingRequests);
        // Any change of the three properties appends a snapshot of all three, so timeline keeps
        // every intermediate state in order.
        for (const auto signal :
             {&AppState::pairingRequestsChanged, &AppState::connectedDevicesChanged,
              &AppState::lastCommandChanged}) {
            QObject::connect(&state, signal, [this] {
                timeline.push_back(
                    {state.pairingRequests(), state.connectedDevices(), state.lastCommand()});
            });
        }
        // Each accepted connection goes to the manager, and its session task is kept so TearDown
        // and some tests can check whether it has ended.
        port = test::waitFor(server.start([this](Connection connection) {
            // A slow network: the system holds few bytes on their way either side.
            if (smallSocketBuffers) {
                // Asks the system for the smallest send and receive buffers on the server side;
                // TestPhone gets the same flag for its side.
                connection->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 1);
                connection->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1);
            }
            sessions.push_back(manager->handleConnection(std::move(connection)));
        }));
    }

    // Every session must come to its end once its phone is gone.
    void TearDown() override {
        // The server is stopped first, then every session must finish on its own; a session still
        // waiting fails the test.
        test::waitFor(server.stop());
        EXPECT_TRUE(eventually([this] {
            return std::all_of(sessions.begin(), sessions.end(),
                               [](const QCoro::Task<>& s) { return s.isReady(); });
        })) << "a session did not end";
    }

    // The PIN comes from the server fingerprint alone, which is why consent is needed as well.
    static std::string pin() { return PinManager::pinFromFingerprint(identity->fingerprint()); }
    // Any six-digit string that differs from the right PIN.
    static std::string otherPin() { return pin() == "000000" ? "000001" : "000000"; }

    // The request of the phone with this name, as the window shows it.
    std::optional<PairingRequest> requestOf(const QString& deviceName) const {
        for (const PairingRequest& request : state.pairingRequests())
            if (request.deviceName == deviceName)
                return request;
        return std::nullopt;
    }
    // Waits until the request is on the screen and shows the PIN as entered, then allows it.
    void allowOnceThePinIsIn(const QString& deviceName) {
        ASSERT_TRUE(eventually([&] {
            const auto request = requestOf(deviceName);
            return request && request->pinEntered;
        }));
        manager->allowPairing(requestOf(deviceName)->id);
    }

    // A phone approved with the PIN and the user's consent.
    std::unique_ptr<TestPhone> paired(const std::string& name, const std::string& id) {
        auto phone =
            std::make_unique<TestPhone>(port, QStringLiteral("127.0.0.1"), smallSocketBuffers);
        phone->handshake(name, id);
        EXPECT_THAT(phone->next(), testing::Optional(StartsWith(R"({"type":"challenge")")));
        phone->send(R"({"pin":")" + pin() + R"("})");
        allowOnceThePinIsIn(QString::fromStdString(name));
        EXPECT_EQ(phone->next(), kApproved);
        EXPECT_TRUE(eventually(
            [&] { return state.connectedDevices().contains(QString::fromStdString(name)); }));
        return phone;
    }

    // Every later store write fails: it cannot read what is there.
    void corruptStore() {
        std::filesystem::create_directories(storage.filePath().parent_path());
        std::ofstream(storage.filePath(), std::ios::binary | std::ios::trunc) << "not a store";
    }

    // True if any recorded state ever showed a pairing request.
    bool everShowedPairing() const {
        return std::any_of(timeline.begin(), timeline.end(),
                           [](const Snapshot& s) { return !s.requests.isEmpty(); });
    }

    static inline ProtectedStore* identityStore = nullptr;
    static inline CertificateManager* identity = nullptr;

    // One store file per test name keeps trusted devices from leaking between tests. Members are
    // built in declaration order and destroyed in reverse, and each depends only on members above
    // it; sessions go first.
    ProtectedStore storage{std::filesystem::path(std::getenv("HOME")) /
                           testing::UnitTest::GetInstance()->current_test_info()->name()};
    TrustedDeviceStore trustedDevices{storage};
    test::RecordingSendInput sendInput;
    NoForegroundWindow windows;
    CommandExecutor executor{WinInput(sendInput.function()), windows};
    AppState state;
    std::vector<Snapshot> timeline;
    AdmissionControl admission;
    std::unique_ptr<SessionManager> manager;
    // Uses the suite's static identity, which SetUpTestSuite creates before any fixture exists.
    TlsServer server{*identity, admission};
    // A slow network between the phones and the program.
    bool smallSocketBuffers = false;
    quint16 port = 0;
    std::vector<QCoro::Task<>> sessions;
};

// Short time limits, for what happens when they pass.
class SessionManagerTimeLimitTest : public SessionManagerTest {
protected:
    // Short enough that a test waiting out one limit stays under a second.
    SessionTimeLimits limits() const override {
        SessionTimeLimits limits;
        limits.handshake = 300ms;
        limits.pairing = 500ms;
        limits.unreadResults = 500ms;
        limits.closeLinger = 300ms;
        limits.wrongPinBlock = 500ms;
        return limits;
    }
};

// The PIN is no secret (any phone can work it out from the challenge): the person at the PC
// has to allow the phone as well. Either step may come first; nothing happens before both.
TEST_F(SessionManagerTest, OnlyTheRightPinAndTheUsersConsentTogetherApproveInEitherOrder) {
    // Both orders run in one test, with different IDs, so the second pass does not meet a device
    // already trusted by the first.
    for (const bool pinFirst : {true, false}) {
        SCOPED_TRACE(pinFirst ? "PIN first" : "consent first");
        const std::string id = pinFirst ? "A1" : "B2";
        TestPhone phone(port);
        phone.handshake("Kitchen", id, {}, "kitchen.local");
        // The challenge carries exactly the server fingerprint in base64.
        EXPECT_EQ(phone.next(), R"({"type":"challenge","payload":")" +
                                    base64(phone.serverFingerprint()) + R"("})");
        ASSERT_TRUE(eventually([&] { return requestOf("Kitchen").has_value(); }));
        const PairingRequest shown = *requestOf("Kitchen");
        EXPECT_EQ(shown.pin, QString::fromStdString(pin()));
        EXPECT_EQ(shown.address, "127.0.0.1");
        EXPECT_FALSE(shown.pinEntered);
        EXPECT_FALSE(shown.allowed);

        if (pinFirst) {
            phone.send(R"({"pin":")" + pin() + R"("})");
            ASSERT_TRUE(eventually([&] { return requestOf("Kitchen")->pinEntered; }));
        } else {
            manager->allowPairing(shown.id);
            EXPECT_TRUE(requestOf("Kitchen")->allowed);
        }
        // Nothing may arrive for 300 ms after a single step.
        EXPECT_FALSE(phone.hears(300ms)) << "one step alone approves nothing";
        EXPECT_THAT(state.connectedDevices(), IsEmpty());
        EXPECT_FALSE(trustedDevices.isTrusted(id));

        if (pinFirst) {
            manager->allowPairing(shown.id);
        } else {
            // The PIN and a command in one go: "approved" still comes first.
            phone.send(R"({"pin":")" + pin() + R"("})");
            // The ping is queued right behind the PIN, so its answer must come after "approved".
            phone.send(R"({"type":"ping"})");
        }
        EXPECT_EQ(phone.next(), kApproved);
        if (pinFirst)
            phone.send(R"({"type":"ping"})");
        EXPECT_EQ(phone.next(), kSuccess);
        EXPECT_TRUE(trustedDevices.isTrusted(id));

        // The card goes before the phone is listed as connected.
        const auto listed = std::find_if(timeline.begin(), timeline.end(), [](const Snapshot& s) {
            return s.connected == QStringList{"Kitchen"};
        });
        ASSERT_NE(listed, timeline.end());
        EXPECT_THAT(listed->requests, IsEmpty());
        EXPECT_THAT(state.pairingRequests(), IsEmpty());
        // Cleared so the second pass checks only its own updates.
        timeline.clear();
    }
}

TEST_F(SessionManagerTest, TwoPhonesPairingAtOnceEachHaveTheirOwnRequest) {
    TestPhone kitchen(port);
    kitchen.handshake("Kitchen", "A1");
    // Consumes the challenge.
    kitchen.next();
    // A second phone from a different loopback address, which the request must show.
    TestPhone den(port, QStringLiteral("127.0.0.2"));
    den.handshake("Den", "B2");
    den.next();
    ASSERT_TRUE(eventually([&] { return state.pairingRequests().size() == 2; }));
    EXPECT_EQ(state.pairingRequests()[0].deviceName, "Kitchen") << "oldest first";
    EXPECT_EQ(state.pairingRequests()[1].deviceName, "Den");
    EXPECT_EQ(state.pairingRequests()[1].address, "127.0.0.2");

    // Allowing one approves that one only; the other's request stays.
    kitchen.send(R"({"pin":")" + pin() + R"("})");
    den.send(R"({"pin":")" + pin() + R"("})");
    allowOnceThePinIsIn("Den");
    EXPECT_EQ(den.next(), kApproved);
    // Den's approval sends nothing to Kitchen.
    EXPECT_FALSE(kitchen.hears(300ms));
    ASSERT_TRUE(eventually([&] { return state.pairingRequests().size() == 1; }));
    EXPECT_EQ(state.pairingRequests()[0].deviceName, "Kitchen");
    EXPECT_TRUE(state.pairingRequests()[0].pinEntered);

    manager->denyPairing(requestOf("Kitchen")->id);
    EXPECT_EQ(kitchen.next(), kDenied);
    // A denial closes the connection from the server side.
    EXPECT_TRUE(kitchen.closedByServer());
    EXPECT_FALSE(trustedDevices.isTrusted("A1"));
    EXPECT_THAT(state.connectedDevices(), ElementsAre("Den"));
}

// Every way of not getting both steps answers "denied" (once the PIN answer is in, or at the
// time limit), takes the request off the screen and closes the connection.
struct Refusal {
    const char* name;
    // Plays the phone and the user; gets the phone, the ID of its request and the right PIN.
    std::function<void(TestPhone&, SessionManager&, quint64, const std::string&)> play;
};
void PrintTo(const Refusal& row, std::ostream* out) {
    *out << row.name;
}

class SessionManagerRefusal : public SessionManagerTimeLimitTest,
                              public testing::WithParamInterface<Refusal> {};

TEST_P(SessionManagerRefusal, AnswersDeniedAndCloses) {
    TestPhone phone(port);
    phone.handshake("Kitchen", "A1");
    phone.next();
    ASSERT_TRUE(eventually([&] { return requestOf("Kitchen").has_value(); }));
    // Runs the row against the request of this phone, with the right PIN for reference.
    GetParam().play(phone, *manager, requestOf("Kitchen")->id, pin());
    EXPECT_EQ(phone.next(), kDenied);
    QElapsedTimer sinceDenied;
    sinceDenied.start();
    ASSERT_TRUE(phone.closedByServer());
    // With closeLinger at 300 ms, the close comes at least 150 ms after "denied".
    EXPECT_GE(sinceDenied.elapsed(), 150) << "the phone has a moment to read it";
    EXPECT_THAT(state.pairingRequests(), IsEmpty());
    EXPECT_FALSE(trustedDevices.isTrusted("A1"));
    EXPECT_THAT(state.connectedDevices(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SessionManagerRefusal,
    testing::Values(
        Refusal{"WrongPinThoughAllowed",
                [](TestPhone& phone, SessionManager& manager, quint64 id, const std::string& pin) {
                    manager.allowPairing(id);
                    // The right PIN with a digit appended: wrong even though consent was given.
                    phone.send(R"({"pin":")" + pin + R"(0"})");
                }},
        Refusal{"DeniedAfterThePin",
                [](TestPhone& phone, SessionManager& manager, quint64 id, const std::string& pin) {
                    phone.send(R"({"pin":")" + pin + R"("})");
                    // Until consent is refused, the PIN alone gets no reply.
                    EXPECT_FALSE(phone.hears(100ms));
                    manager.denyPairing(id);
                }},
        // The request leaves the screen at once; the phone hears it with its PIN answer.
        Refusal{"DeniedBeforeThePin",
                [](TestPhone& phone, SessionManager& manager, quint64 id, const std::string& pin) {
                    manager.denyPairing(id);
                    EXPECT_FALSE(phone.hears(100ms));
                    phone.send(R"({"pin":")" + pin + R"("})");
                }},
        Refusal{"TheUserNeverAnswers",
                [](TestPhone& phone, SessionManager&, quint64, const std::string& pin) {
                    // The user never answers, so the 500 ms pairing limit ends it.
                    phone.send(R"({"pin":")" + pin + R"("})");
                }},
        Refusal{"ThePhoneNeverAnswers", [](TestPhone&, SessionManager& manager, quint64 id,
                                           const std::string&) { manager.allowPairing(id); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Under the default limits, the close still comes within 150 to 2000 ms of "denied".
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
        EXPECT_THAT(state.pairingRequests(), IsEmpty());
        EXPECT_FALSE(trustedDevices.isTrusted("A1"));
        EXPECT_THAT(state.connectedDevices(), IsEmpty());
    }
    // A fresh connection from the same device and address pairs normally after a wrong PIN.
    const auto again = paired("Kitchen", "A1");
    EXPECT_TRUE(trustedDevices.isTrusted("A1"));
}

// Each attempt is a new connection with a new ID from one address. After maxWrongPins denials the
// address is blocked for wrongPinBlock, 500 ms here.
TEST_F(SessionManagerTimeLimitTest, ThreeWrongPinsFromOneAddressStopItsChallengesForAWhile) {
    std::vector<QString> blocked;
    QObject::connect(manager.get(), &SessionManager::pinGuessingBlocked,
                     [&](const QString& address) { blocked.push_back(address); });
    const QString guesser = QStringLiteral("127.0.0.7");
    for (int attempt = 0; attempt < WrongPinGuard::maxWrongPins; ++attempt) {
        TestPhone phone(port, guesser);
        phone.handshake("Guesser", "G" + std::to_string(attempt));
        EXPECT_THAT(phone.next(), testing::Optional(StartsWith(R"({"type":"challenge")")));
        phone.send(R"({"pin":")" + otherPin() + R"("})");
        EXPECT_EQ(phone.next(), kDenied);
    }
    // The block is reported once per address, not once per attempt.
    EXPECT_THAT(blocked, ElementsAre(guesser)) << "said once";

    {
        test::StderrCapture capture;
        TestPhone phone(port, guesser);
        phone.handshake("Guesser", "G9");
        // A blocked address gets no challenge; the session logs why and closes.
        EXPECT_EQ(phone.next(), std::nullopt) << "closed after the handshake, no challenge";
        EXPECT_THAT(linesStartingWith(capture, "No challenge for "),
                    ElementsAre("No challenge for 127.0.0.7: too many wrong PINs"));
    }
    // Another address is unaffected by the block.
    TestPhone neighbour(port, QStringLiteral("127.0.0.8"));
    neighbour.handshake("Neighbour", "N1");
    EXPECT_THAT(neighbour.next(), testing::Optional(StartsWith(R"({"type":"challenge")")));

    // 600 ms outlasts the 500 ms block; the address is challenged again and nothing new is
    // reported.
    QTest::qWait(600);
    TestPhone later(port, guesser);
    later.handshake("Guesser", "G10");
    EXPECT_THAT(later.next(), testing::Optional(StartsWith(R"({"type":"challenge")")));
    EXPECT_EQ(blocked.size(), 1u);
}

// A PIN answer that never arrives in a readable form: the request leaves the screen, nothing
// more is sent, and the connection closes.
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
    ASSERT_TRUE(eventually([&] { return !state.pairingRequests().isEmpty(); }));
    test::StderrCapture capture;
    GetParam().answer(*phone);
    ASSERT_TRUE(eventually([&] { return state.pairingRequests().isEmpty(); }));
    // A phone that closed its own side has nothing to read; otherwise it must read only the close.
    if (phone->socket.state() != QAbstractSocket::UnconnectedState) {
        EXPECT_EQ(phone->next(), std::nullopt) << "nothing more is sent";
    }
    const std::vector<std::string> lines = sessionLines(capture);
    // Exactly one line per expected prefix.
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
        // A phone that is not approved yet sends small frames only.
        UnreadableAnswer{"OversizedFrame",
                         [](TestPhone& p) { p.sendRaw(QByteArray::fromHex("00004001")); },
                         {"Decode error: Frame payload too large: 16385 bytes (max 16384)"}},
        UnreadableAnswer{"PhoneClosesWhileThePinIsShown",
                         [](TestPhone& p) { p.socket.disconnectFromHost(); },
                         {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A first frame that is not a valid handshake gets no reply, logs one decode line, and never
// reaches the pairing display.
TEST_F(SessionManagerTest, AFirstFrameThatDoesNotDecodeClosesWithoutAWord) {
    // 257 ASCII characters, one past the 256-character limit.
    const std::string longName(257, 'n');
    // 256 characters of two bytes each are still a name.
    std::string accentedName;
    // 257 copies of a two-byte UTF-8 sequence: 514 bytes, and one character past 256, the count
    // the error names.
    for (int i = 0; i < 257; ++i)
        accentedName += "\xc3\xa9";
    const struct {
        std::string payload;
        std::string line;
    } rows[] = {
        {"", "Decode error: "},
        {"[]", "Decode error: "},
        {R"({"deviceName":"Kitchen"})", "Decode error: "},
        {R"({"deviceName":"Kitchen","deviceID":")" + std::string(129, 'i') + R"("})",
         R"(Decode error: "deviceID" is longer than 128 bytes)"},
        {R"({"deviceName":")" + longName + R"(","deviceID":"A1"})",
         R"(Decode error: "deviceName" is longer than 256 characters)"},
        {R"({"deviceName":")" + accentedName + R"(","deviceID":"A1"})",
         R"(Decode error: "deviceName" is longer than 256 characters)"},
        {R"({"deviceName":"Kitchen","deviceID":"A1","hostName":")" + longName + R"("})",
         R"(Decode error: "hostName" is longer than 256 characters)"},
    };
    for (const auto& row : rows) {
        test::StderrCapture capture;
        TestPhone phone(port);
        phone.send(row.payload);
        EXPECT_EQ(phone.next(), std::nullopt) << row.payload;
        EXPECT_THAT(sessionLines(capture), ElementsAre(StartsWith(row.line))) << row.payload;
    }
    EXPECT_FALSE(everShowedPairing());
}

TEST_F(SessionManagerTimeLimitTest, APhoneThatDoesNotIntroduceItselfInTimeIsClosed) {
    // The phone connects but never sends a handshake, so the 300 ms handshake limit closes it.
    TestPhone phone(port);
    EXPECT_TRUE(phone.closedByServer());
    EXPECT_FALSE(everShowedPairing());
}

TEST_F(SessionManagerTest, TrustedDeviceWithTheServerFingerprintIsApprovedAtOnceWithItsNewNames) {
    // Trusted under old names; the handshake's names replace them on approval.
    test::waitFor(trustedDevices.trust("A1", "Old name", "old.local"));
    TestPhone phone(port);
    // A trusted ID plus the exact server fingerprint skips the challenge entirely.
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

// A handshake that must still be challenged: whether the device is trusted beforehand, and what it
// sends as the fingerprint, derived from the real one (nullopt sends none).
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

// Every row is challenged and then pairs normally with the PIN and consent.
TEST_P(SessionManagerChallenge, ChallengesAndShowsThePin) {
    if (GetParam().trusted)
        test::waitFor(trustedDevices.trust("A1", "Kitchen", ""));
    TestPhone phone(port);
    phone.handshake("Kitchen", "A1", GetParam().fingerprint(identity->fingerprint()));
    EXPECT_THAT(phone.next(), testing::Optional(StartsWith(R"({"type":"challenge")")));
    phone.send(R"({"pin":")" + pin() + R"("})");
    allowOnceThePinIsIn("Kitchen");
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
        // Each row checks the answer to the command, lastCommand after it, and the running total
        // of SendInput calls.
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
        // Rows without an answer expect only the trailing ping's success.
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
    // The last SendInput call is volumeUp's.
    EXPECT_EQ(sendInput.calls.back().count, 6u) << "volumeUp with step 0.05: three taps";
}

TEST_F(SessionManagerTest,
       UnpairForgetsTheDeviceClosesWithoutAnswerAndTheNextConnectionIsChallenged) {
    // Unpair removes the trust, sends nothing and closes; lastCommand resets to its initial dash.
    const auto phone = paired("Kitchen", "A1");
    const QByteArray fingerprint = phone->serverFingerprint();
    phone->send(R"({"type":"unpair"})");
    EXPECT_EQ(phone->next(), std::nullopt);
    EXPECT_FALSE(trustedDevices.isTrusted("A1"));
    EXPECT_THAT(state.connectedDevices(), IsEmpty());
    EXPECT_THAT(state.trustedDevices(), IsEmpty());
    EXPECT_EQ(state.lastCommand(), "\u2014");

    TestPhone again(port);
    // Even with the right fingerprint, the forgotten device is challenged again.
    again.handshake("Kitchen", "A1", fingerprint);
    EXPECT_THAT(again.next(), testing::Optional(StartsWith(R"({"type":"challenge")")));
}

TEST_F(SessionManagerTest, ASecondConnectionOfTheDeviceDropsTheFirst) {
    const auto first = paired("Kitchen", "A1");
    TestPhone second(port);
    // The same ID with the fingerprint is approved at once, and the first connection is closed.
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
    // The command is executed and answered before the session closes.
    EXPECT_EQ(phone->next(), kSuccess);
    EXPECT_EQ(state.lastCommand(), "YT Play/Pause");
    EXPECT_EQ(sendInput.calls.size(), 1u);
    EXPECT_TRUE(phone->closedByServer());
    EXPECT_TRUE(eventually([&] { return state.connectedDevices().empty(); }));
}

// Large frames still flow once approved, although a session reads only so far ahead.
TEST_F(SessionManagerTest, AnApprovedPhoneMaySendFramesUpToTheFullSize) {
    const auto phone = paired("Kitchen", "A1");
    // The JSON around the padding takes 28 bytes, so the frame is 12 bytes under maxPayloadLength.
    const std::string padding(ZandivoFramer::maxPayloadLength - 40, 'x');
    phone->send(R"({"type":"ping","padding":")" + padding + R"("})");
    EXPECT_EQ(phone->next(), kSuccess);
}

TEST_F(SessionManagerTest, AnOversizedFrameAfterApprovalEndsTheSessionSilently) {
    const auto phone = paired("Kitchen", "A1");
    test::StderrCapture capture;
    // After approval, an oversized header ends the session without a session line, and the device
    // stays trusted.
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
    // Sorted by UTF-16 code units, so capitals come before lowercase. Duplicate names stay, and
    // the IDs follow the order of the names.
    EXPECT_THAT(state.connectedDevices(), ElementsAre("Phone", "Phone", "Zeta", "alpha"));
    EXPECT_THAT(state.connectedDeviceIDs(), ElementsAre("A1", "C3", "D4", "B2"));
}

TEST_F(SessionManagerTest, RevokingAConnectedDeviceDropsItsConnectionSilently) {
    const auto kitchen = paired("Kitchen", "A1");
    const auto den = paired("Den", "B2");
    ASSERT_TRUE(eventually([&] { return state.connectedDevices().size() == 2; }));
    // Awaited so the connection list has already changed when the checks run.
    test::waitFor(manager->revokeDevice("A1"));
    EXPECT_THAT(state.connectedDevices(), ElementsAre("Den"));
    EXPECT_EQ(kitchen->next(), std::nullopt);
    EXPECT_FALSE(trustedDevices.isTrusted("A1"));
    den->send(R"({"type":"ping"})");
    EXPECT_EQ(den->next(), kSuccess);
}

// The shutdown's step: no session may still be waiting once the event loop stops.
TEST_F(SessionManagerTest, DisconnectAllDropsEveryoneAndReturnsOnceEverySessionHasEnded) {
    int reports = 0;
    QObject::connect(manager.get(), &SessionManager::connectionsChanged, [&] { ++reports; });
    // With nobody connected, disconnectAll still reports the (empty) list once.
    test::waitFor(manager->disconnectAll());
    EXPECT_EQ(reports, 1);

    const auto kitchen = paired("Kitchen", "A1");
    const auto den = paired("Den", "B2");
    TestPhone hall(port);
    hall.handshake("Hall", "C3");
    // The third phone is still pairing, so disconnectAll must also drop unapproved sessions and
    // clear their requests.
    ASSERT_TRUE(eventually([&] { return !state.pairingRequests().isEmpty(); }));
    reports = 0;
    test::waitFor(manager->disconnectAll());
    // Once disconnectAll returns, every session task has already finished.
    EXPECT_TRUE(std::all_of(sessions.begin(), sessions.end(),
                            [](const QCoro::Task<>& s) { return s.isReady(); }));
    EXPECT_EQ(reports, 1);
    EXPECT_THAT(state.connectedDevices(), IsEmpty());
    EXPECT_THAT(state.pairingRequests(), IsEmpty());
    EXPECT_TRUE(kitchen->closedByServer());
    EXPECT_TRUE(den->closedByServer());
    EXPECT_TRUE(hall.closedByServer());
    // Ending sessions adds no reports beyond disconnectAll's own.
    EXPECT_EQ(reports, 1) << "the dropped sessions leave the registry alone";
}

TEST_F(SessionManagerTest, AStoreWriteFailingDuringPairingClearsTheDisplayAndCloses) {
    TestPhone phone(port);
    phone.handshake("Kitchen", "A1");
    phone.next();
    phone.send(R"({"pin":")" + pin() + R"("})");
    ASSERT_TRUE(
        eventually([&] { return requestOf("Kitchen") && requestOf("Kitchen")->pinEntered; }));
    // The store breaks after the PIN is in but before consent, so writing the trust fails.
    corruptStore();
    test::StderrCapture capture;
    manager->allowPairing(requestOf("Kitchen")->id);
    // No "approved" is sent when the trust could not be stored; the phone only sees the close.
    EXPECT_EQ(phone.next(), std::nullopt) << "no approval without a persisted trust";
    EXPECT_THAT(state.pairingRequests(), IsEmpty());
    EXPECT_THAT(state.connectedDevices(), IsEmpty());
    EXPECT_THAT(sessionLines(capture), ElementsAre(StartsWith("Session error: ")));
}

TEST_F(SessionManagerTest, AStoreWriteFailingAfterApprovalRemovesTheEntryAndCloses) {
    const auto phone = paired("Kitchen", "A1");
    corruptStore();
    test::StderrCapture capture;
    // Unpair needs a store write, which fails; the session logs it and closes.
    phone->send(R"({"type":"unpair"})");
    EXPECT_EQ(phone->next(), std::nullopt);
    EXPECT_TRUE(eventually([&] { return state.connectedDevices().empty(); }));
    EXPECT_THAT(sessionLines(capture), ElementsAre(StartsWith("Session error: ")));
}

// What strangers may hold. Each phone here finished TLS and says nothing, as a flood would.
class AdmissionTest : public SessionManagerTest {
protected:
    // Finishes TLS but never sends a handshake, so the connection stays unapproved.
    std::unique_ptr<TestPhone> idle(const QString& from) {
        return std::make_unique<TestPhone>(port, from);
    }
    // Distinct loopback addresses, one per n.
    static QString address(int n) { return QStringLiteral("127.0.1.%1").arg(n); }
    static bool open(const TestPhone& phone) {
        return phone.socket.state() == QAbstractSocket::ConnectedState;
    }
};

TEST_F(AdmissionTest, AtMostSixteenUnapprovedConnectionsAndTheOldestMakesRoom) {
    test::StderrCapture capture;
    std::vector<std::unique_ptr<TestPhone>> phones;
    for (int i = 0; i < AdmissionControl::maxUnapproved; ++i)
        phones.push_back(idle(address(i / AdmissionControl::maxUnapprovedPerAddress)));
    phones.push_back(idle(address(9)));
    EXPECT_TRUE(phones.front()->closedByServer());
    for (std::size_t i = 1; i < phones.size(); ++i)
        EXPECT_TRUE(open(*phones[i])) << i;
    // One eviction gives one report line.
    EXPECT_THAT(linesStartingWith(capture, "Too many connections"),
                ElementsAre("Too many connections waiting for approval: closed 1 to make room for "
                            "new ones"));
}

TEST_F(AdmissionTest, AtMostFourPerAddressAndOnlyThatAddressMakesRoom) {
    // The neighbour is the oldest connection overall, yet only address 1's own oldest is evicted.
    const auto neighbour = idle(address(2));
    std::vector<std::unique_ptr<TestPhone>> phones;
    for (int i = 0; i <= AdmissionControl::maxUnapprovedPerAddress; ++i)
        phones.push_back(idle(address(1)));
    EXPECT_TRUE(phones.front()->closedByServer());
    for (std::size_t i = 1; i < phones.size(); ++i)
        EXPECT_TRUE(open(*phones[i])) << i;
    EXPECT_TRUE(open(*neighbour));
}

TEST_F(AdmissionTest, APhoneWhoseRequestIsOnTheScreenIsClosedLast) {
    TestPhone pairing(port, address(1));
    pairing.handshake("Kitchen", "A1");
    // The pairing phone reads its challenge, so its request is on the screen before the idle ones
    // arrive.
    ASSERT_TRUE(pairing.next());
    ASSERT_TRUE(eventually([&] { return requestOf("Kitchen").has_value(); }));
    std::vector<std::unique_ptr<TestPhone>> phones;
    for (int i = 0; i < AdmissionControl::maxUnapprovedPerAddress; ++i)
        phones.push_back(idle(address(1)));
    // The pairing phone is the oldest on address 1, but the first idle one is closed instead.
    EXPECT_TRUE(phones.front()->closedByServer());
    EXPECT_TRUE(open(pairing));
    EXPECT_TRUE(requestOf("Kitchen").has_value());
}

// A trusted phone is approved in the time its handshake takes and no longer counts: the flood
// that follows does not touch it.
TEST_F(AdmissionTest, ATrustedPhoneGetsInDuringAFloodAndStays) {
    test::waitFor(trustedDevices.trust("A1", "Kitchen", ""));
    std::vector<std::unique_ptr<TestPhone>> flood;
    for (int i = 0; i < AdmissionControl::maxUnapproved; ++i)
        flood.push_back(idle(address(i)));
    TestPhone trusted(port);
    trusted.handshake("Kitchen", "A1", identity->fingerprint());
    EXPECT_EQ(trusted.next(), kApproved);
    // A second full flood afterwards does not evict the approved phone.
    for (int i = 0; i < AdmissionControl::maxUnapproved; ++i)
        flood.push_back(idle(address(i)));
    trusted.send(R"({"type":"ping"})");
    EXPECT_EQ(trusted.next(), kSuccess);
}

TEST_F(AdmissionTest, DroppedConnectionsAreReportedOneLineASecondAtMost) {
    test::StderrCapture capture;
    std::vector<std::unique_ptr<TestPhone>> phones;
    // Five connections past the limit mean five evictions.
    for (int i = 0; i < AdmissionControl::maxUnapproved + 5; ++i)
        phones.push_back(idle(address(i)));
    // phones[4] is the fifth evicted, so every eviction has happened.
    ASSERT_TRUE(eventually([&] { return !open(*phones[4]); }));
    // Past one second, so the rate-limited summary line has been written: 1, then the remaining 4.
    QTest::qWait(1200);
    EXPECT_THAT(linesStartingWith(capture, "Too many connections"),
                ElementsAre("Too many connections waiting for approval: closed 1 to make room for "
                            "new ones",
                            "Too many connections waiting for approval: closed 4 to make room for "
                            "new ones"));
}

// A phone that sends commands and reads none of the results: the session stops taking frames
// while results wait, and drops the phone once it has read nothing for the time limit. Both
// sides' socket buffers are small, as on a slow network.
// Frames a phone has sent ahead are taken one per turn of the event loop: a command from
// another phone that arrives meanwhile is served between them, not after all of them.
TEST_F(SessionManagerTest, FramesSentAheadLeaveOtherPhonesTheirTurn) {
    const auto busy = paired("Kitchen", "A1");
    const auto other = paired("Office", "B2");
    // The busy phone sends all its frames in one write.
    constexpr int kAhead = 100;
    QByteArray ahead;
    for (int i = 0; i < kAhead; ++i)
        ahead += ZandivoFramer::frame(R"({"type":"ytmLikeSong"})");
    std::vector<QString> labels;
    QObject::connect(manager.get(), &SessionManager::commandReceived, [&](const QString& label) {
        labels.push_back(label);
        // The other phone speaks once the first of the frames sent ahead is being served.
        if (labels.size() == 1)
            other->send(R"({"type":"volumeUp"})");
    });
    busy->sendRaw(ahead);
    EXPECT_EQ(other->next(), kSuccess);
    for (int i = 0; i < kAhead; ++i)
        ASSERT_EQ(busy->next(), kSuccess);
    ASSERT_EQ(labels.size(), kAhead + 1u);
    const auto served = std::find(labels.begin(), labels.end(), QStringLiteral("Volume Up"));
    // With 100 frames ahead, Volume Up must be served before the 50th label, so it is not queued
    // behind all of them.
    EXPECT_LT(served - labels.begin(), kAhead / 2) << "served only after the frames sent ahead";
}

TEST_F(SessionManagerTest, WhileResultsWaitUnreadNoFurtherFrameIsTaken) {
    // Set before pairing so the server side of this connection gets the small buffers.
    smallSocketBuffers = true;
    const auto phone = paired("Kitchen", "A1");
    // The phone accepts at most one byte into its read buffer, so results back up into the
    // sockets.
    phone->socket.setReadBufferSize(1);
    QByteArray pings;
    for (int i = 0; i < 50000; ++i)
        pings += ZandivoFramer::frame(R"({"type":"ping"})");
    phone->sendRaw(pings);
    const auto unsent = [&] {
        return phone->socket.bytesToWrite() + phone->socket.encryptedBytesToWrite();
    };
    // If the session kept reading while results went unread, all 50000 pings would leave the phone
    // within 2 s.
    EXPECT_FALSE(eventually([&] { return unsent() == 0; }, 2s))
        << "the session read every ping while their results piled up";
    EXPECT_GT(unsent(), 0);
    // Backpressure alone does not drop the phone under the default limits.
    EXPECT_THAT(state.connectedDevices(), ElementsAre("Kitchen"));
}

TEST_F(SessionManagerTimeLimitTest, APhoneThatReadsNoneOfItsResultsIsDropped) {
    smallSocketBuffers = true;
    const auto phone = paired("Kitchen", "A1");
    phone->socket.setReadBufferSize(1);
    QByteArray pings;
    for (int i = 0; i < 50000; ++i)
        pings += ZandivoFramer::frame(R"({"type":"ping"})");
    phone->sendRaw(pings);
    // The phone, stuck with its own unsent pings, may not see it: the program has let it go.
    EXPECT_TRUE(eventually([&] { return state.connectedDevices().isEmpty(); }));
    EXPECT_TRUE(eventually([&] { return sessions.back().isReady(); }));
    // Being dropped for not reading keeps the device trusted.
    EXPECT_TRUE(trustedDevices.isTrusted("A1"));
}

// Closing sends what is queued, but waits for a phone that does not read for a short while only.
TEST_F(SessionManagerTimeLimitTest, ClosingWaitsBrieflyForAPhoneThatDoesNotRead) {
    smallSocketBuffers = true;
    const auto phone = paired("Kitchen", "A1");
    phone->socket.setReadBufferSize(1);
    // Enough results to fill what the system holds, too few to hold the frames back; then the
    // phone unpairs, and the session closes with results still queued.
    QByteArray frames;
    // 1000 pings then an unpair, so the session closes with results still queued for a phone that
    // does not read.
    for (int i = 0; i < 1000; ++i)
        frames += ZandivoFramer::frame(R"({"type":"ping"})");
    frames += ZandivoFramer::frame(R"({"type":"unpair"})");
    phone->sendRaw(frames);
    ASSERT_TRUE(eventually([&] { return !trustedDevices.isTrusted("A1"); }));
    // With closeLinger at 300 ms, the session ends even though the phone never reads.
    EXPECT_TRUE(eventually([&] { return sessions.back().isReady(); }))
        << "the session still waits for the phone to read";
}

// The composition root itself: its bindings, its revoke and its shutdown.
class AppContainerSessionTest : public testing::Test {
protected:
    void SetUp() override {
        // Advertising fails at once without a system bus; the listener serves all the same.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
        // The state already shows the request when the window is asked for.
        QObject::connect(
            &container, &AppContainer::pairingRequested, [this](const QString& deviceName) {
                const auto& shown = container.state().pairingRequests();
                // Records the newest request's name at the time the window is asked for, and
                // checks that the signal names the same phone.
                presentedWith.push_back(shown.isEmpty() ? QString() : shown.back().deviceName);
                EXPECT_EQ(deviceName, presentedWith.back());
            });
        // The port is read only after start has finished.
        test::waitFor(container.start());
        port = container.listeningPort();
        ASSERT_NE(port, 0);
    }

    // The sessions end on their own once their phones are gone; the container must outlive
    // them.
    void TearDown() override { QTest::qWait(200); }

    std::unique_ptr<TestPhone> paired(const std::string& name, const std::string& id) {
        auto phone = std::make_unique<TestPhone>(port);
        phone->handshake(name, id);
        phone->next();
        EXPECT_TRUE(eventually([&] { return !container.state().pairingRequests().isEmpty(); }));
        // The container shows the PIN; the phone answers with it.
        const PairingRequest request = container.state().pairingRequests().front();
        EXPECT_EQ(request.deviceName, QString::fromStdString(name));
        phone->send(R"({"pin":")" + request.pin.toStdString() + R"("})");
        EXPECT_TRUE(
            eventually([&] { return container.state().pairingRequests().front().pinEntered; }));
        container.allowPairing(request.id);
        EXPECT_EQ(phone->next(), kApproved);
        EXPECT_TRUE(eventually([&] { return container.state().connectedDevices().size() > 0; }));
        return phone;
    }

    AppContainer container;
    std::vector<QString> presentedWith;
    quint16 port = 0;
};

TEST_F(AppContainerSessionTest, PairingPresentsTheWindowAndRevokingDropsTheConnection) {
    const auto kitchen = paired("Kitchen", "A1");
    EXPECT_THAT(presentedWith, ElementsAre("Kitchen"));
    EXPECT_THAT(container.state().pairingRequests(), IsEmpty());
    EXPECT_THAT(container.state().trustedDevices(),
                ElementsAre(TrustedDevice("A1", "Kitchen", "phone.local")));

    kitchen->send(R"({"type":"nfSkipIntro"})");
    // Any status counts; only the answer's shape and the label matter here.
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
    // Listens for as long as `changes` lives.
    const QObject listening;
    QObject::connect(&container.state(), &AppState::connectedDevicesChanged, &listening, [&] {
        changes.push_back("connected " +
                          container.state().connectedDevices().join(",").toStdString());
    });
    QObject::connect(&container.state(), &AppState::trustedDevicesChanged, &listening, [&] {
        changes.push_back("trusted " + std::to_string(container.state().trustedDevices().size()));
    });
    const auto kitchen = paired("Kitchen", "A1");
    // One connection change: the connected list first, then the trusted list.
    EXPECT_THAT(changes, ElementsAre("connected Kitchen", "trusted 1"));
}

TEST_F(AppContainerSessionTest, ShutdownDropsThePhonesClosesTheListenerAndEndsTheEventLoop) {
    const auto kitchen = paired("Kitchen", "A1");
    const auto den = paired("Den", "B2");
    // As the program runs it: inside the application's event loop, which the shutdown ends.
    QTimer::singleShot(0, &container, [this] { container.shutdown(); });
    QTimer giveUp;
    // Exits with -1 after 30 s, so a hanging shutdown fails instead of blocking.
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    giveUp.start(30000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_THAT(container.state().connectedDevices(), IsEmpty());
    EXPECT_TRUE(kitchen->closedByServer());
    EXPECT_TRUE(den->closedByServer());
    // A new connection is refused, so the listener has closed.
    QSslSocket late;
    late.connectToHost(QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(
        eventually([&] { return late.error() == QAbstractSocket::ConnectionRefusedError; }));
}

} // namespace
} // namespace zandivo
