// The real program, started as a user starts it, with an empty HOME.
#include "core/security/certificate_manager.h"
#include "platform/data_protection.h"
#include "support/listening_port.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>
#include <fstream>
#include <gmock/gmock.h>
#include <sstream>
#include <sys/resource.h>

namespace zandivo {
namespace {

using testing::HasSubstr;

class RunningProgram {
public:
    explicit RunningProgram(const QString& home) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        environment.insert("XDG_DATA_HOME", home + "/data");
        environment.insert("XDG_CONFIG_HOME", home + "/config");
        // The runtime folder names the one running copy: each home has its own.
        environment.insert("XDG_RUNTIME_DIR", home);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        // No avahi-daemon can answer: advertising fails at once, and is retried, while the
        // start goes on.
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
        _process.setProcessEnvironment(environment);
        _process.setReadChannel(QProcess::StandardError);
        _process.start(ZANDIVO_PROGRAM, {});
    }
    ~RunningProgram() {
        if (_process.state() == QProcess::NotRunning)
            return;
        _process.terminate();
        _process.waitForFinished(5000);
    }

    // The port the program listens on, once it does; nothing when it ends or takes too long.
    std::optional<quint16> port() {
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (const auto port = test::listeningPort(static_cast<pid_t>(_process.processId())))
                return port;
            if (_process.state() == QProcess::NotRunning || _process.waitForFinished(5))
                break;
        }
        return std::nullopt;
    }
    QByteArray certificateAt(const QString& address, quint16 port) {
        QSslSocket client;
        client.setPeerVerifyMode(QSslSocket::VerifyNone);
        client.connectToHostEncrypted(address, port);
        if (!client.waitForEncrypted(10000))
            return {};
        return client.peerCertificate().toDer();
    }
    QProcess& process() { return _process; }
    QString stderrText() {
        _stderr += _process.readAllStandardError();
        return _stderr;
    }

private:
    QProcess _process;
    QString _stderr;
};

std::string decrypted(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const auto plain =
        platform::DataProtection(file.parent_path())
            .unprotect({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return {plain.begin(), plain.end()};
}

// Two starts in a row: the same identity, and the same port, so that phones and firewall rules
// made for it keep working.
TEST(ProgramStartTest, CreatesItsIdentityOnceAndPresentsItOnEveryIPv4AddressAtTheSamePort) {
    QTemporaryDir home;
    const std::filesystem::path store =
        home.path().toStdString() + "/data/Zandivo/Zandivo/store.dat";
    QByteArray firstCertificate;
    quint16 firstPort = 0;
    {
        RunningProgram program(home.path());
        const auto port = program.port();
        ASSERT_TRUE(port) << program.stderrText().toStdString();
        firstPort = *port;
        firstCertificate = program.certificateAt("127.0.0.1", *port);
        ASSERT_FALSE(firstCertificate.isEmpty());
        // 127.0.0.2 answers only when the listener is bound to every address.
        EXPECT_EQ(program.certificateAt("127.0.0.2", *port), firstCertificate);
    }
    ASSERT_TRUE(std::filesystem::exists(store));
    std::ifstream in(store, std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(raw.find("BEGIN"), std::string::npos) << "the store holds PEM text in the clear";
    const std::string content = decrypted(store);
    EXPECT_THAT(content, HasSubstr("com.zandivo.server-cert-pem"));
    EXPECT_THAT(content, HasSubstr("com.zandivo.server-key-pem"));

    RunningProgram again(home.path());
    const auto port = again.port();
    ASSERT_TRUE(port);
    EXPECT_EQ(*port, firstPort);
    EXPECT_EQ(again.certificateAt("127.0.0.1", *port), firstCertificate);
    // The address line first, then why advertising does not work yet.
    const std::string failed =
        "BonjourAdvertiser: advertising failed: avahi-daemon is not running (retrying)\n";
    std::string output;
    const QDeadlineTimer deadline(10000);
    while (output.find(failed) == std::string::npos && !deadline.hasExpired()) {
        again.process().waitForReadyRead(100);
        output = again.stderrText().toStdString();
    }
    const auto advertising = output.find("BonjourAdvertiser: advertising on ");
    EXPECT_NE(advertising, std::string::npos) << output;
    EXPECT_NE(output.find(failed, advertising), std::string::npos) << output;
}

TEST(ProgramStartTest, ACorruptStoreEndsTheStartAndIsKeptAside) {
    QTemporaryDir home;
    const std::filesystem::path store =
        home.path().toStdString() + "/data/Zandivo/Zandivo/store.dat";
    std::filesystem::create_directories(store.parent_path());
    std::ofstream(store) << "not a protected file";

    {
        RunningProgram program(home.path());
        ASSERT_TRUE(program.process().waitForFinished(10000));
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process().exitCode(), 1);
        const std::string output = program.stderrText().toStdString();
        EXPECT_THAT(output,
                    HasSubstr("Failed to decrypt data: Cannot decrypt Zandivo's data: it is "
                              "damaged or was encrypted with another key Delete corrupt file: " +
                              store.string() + " (moved to " + store.string() + ".corrupt)"));
        EXPECT_THAT(output, HasSubstr("Zandivo could not start: Cannot decrypt Zandivo's data"));
        EXPECT_THAT(output, testing::Not(HasSubstr("advertising on")));
    }
    EXPECT_FALSE(std::filesystem::exists(store));
    std::ifstream aside(store.string() + ".corrupt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), "not a protected file");

    // The next start begins anew and leaves the kept copy alone.
    RunningProgram again(home.path());
    ASSERT_TRUE(again.port()) << again.stderrText().toStdString();
    EXPECT_TRUE(std::filesystem::exists(store));
    EXPECT_TRUE(std::filesystem::exists(store.string() + ".corrupt"));
}

// A store that is there but cannot be read is no corrupt store: the start fails, and every
// later start fails the same way, until the store can be read again.
TEST(ProgramStartTest, AStoreThatCannotBeReadEndsTheStartAndStaysWhereItIs) {
    QTemporaryDir home;
    const std::filesystem::path store =
        home.path().toStdString() + "/data/Zandivo/Zandivo/store.dat";
    // A folder in its place opens but cannot be read, as on a failing disk.
    std::filesystem::create_directories(store);

    for (int start = 0; start < 2; ++start) {
        RunningProgram program(home.path());
        ASSERT_TRUE(program.process().waitForFinished(10000));
        EXPECT_EQ(program.process().exitCode(), 1);
        const std::string output = program.stderrText().toStdString();
        EXPECT_THAT(output, HasSubstr("Reading file has been deleted by another process. Cannot "
                                      "read " +
                                      store.string() + ": Is a directory"));
        EXPECT_THAT(output, HasSubstr("Zandivo could not start: Cannot read " + store.string() +
                                      ": Is a directory"));
        EXPECT_TRUE(std::filesystem::is_directory(store));
        EXPECT_FALSE(std::filesystem::exists(store.string() + ".corrupt"));
    }
}

// "Max open files  <soft>  <hard>  files" of a running process.
std::pair<std::string, std::string> openFileLimits(qint64 pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (!line.starts_with("Max open files"))
            continue;
        std::istringstream fields(line.substr(std::string("Max open files").size()));
        std::string soft, hard;
        fields >> soft >> hard;
        return {soft, hard};
    }
    return {};
}

// Many connections at once must not run the program out of descriptors while the system
// would allow it more.
TEST(ProgramStartTest, RaisesItsOpenFileLimitAsFarAsTheSystemAllows) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max <= 256)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    QTemporaryDir home;
    // The program inherits a low soft limit, as from a login session that sets one.
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    RunningProgram program(home.path());
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(program.port()) << program.stderrText().toStdString();
    const auto [soft, hard] = openFileLimits(program.process().processId());
    EXPECT_EQ(soft, hard);
}

// What the command line asks for is answered without a window system, then the program ends.
TEST(ProgramStartTest, AnswersTheCommandLineAndEnds) {
    struct Case {
        QStringList arguments;
        int exitCode;
        const char* standardOutput;
        const char* standardError;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: zandivo [options]", ""},
        {{"-h"}, 0, "--background", ""},
        {{"--version"}, 0, "Zandivo 1.0.0\n", ""},
        {{"--bogus"}, 2, "", "zandivo: Unknown option 'bogus'.\nUsage: zandivo [options]"},
        {{"--background", "extra"}, 2, "", "zandivo: Unexpected argument 'extra'.\nUsage: "},
    };
    for (const Case& c : cases) {
        QProcess program;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        program.setProcessEnvironment(environment);
        program.start(ZANDIVO_PROGRAM, c.arguments);
        ASSERT_TRUE(program.waitForFinished(10000)) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(program.exitCode(), c.exitCode) << c.arguments.join(' ').toStdString();
        const std::string out = program.readAllStandardOutput().toStdString();
        const std::string err = program.readAllStandardError().toStdString();
        EXPECT_THAT(out, HasSubstr(c.standardOutput)) << c.arguments.join(' ').toStdString();
        EXPECT_THAT(err, HasSubstr(c.standardError)) << c.arguments.join(' ').toStdString();
        if (c.exitCode == 0)
            EXPECT_EQ(err, "");
        else
            EXPECT_EQ(out, "");
    }
}

TEST(ProgramStartTest, EndsInOrderOnSigterm) {
    QTemporaryDir home;
    RunningProgram program(home.path());
    const auto port = program.port();
    ASSERT_TRUE(port);
    program.process().terminate();
    ASSERT_TRUE(program.process().waitForFinished(10000));
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
}

} // namespace
} // namespace zandivo
