/*
 * Runs each simulated host as a named network namespace plus one long-lived anchor process, which
 * startDaemons launches through ip netns exec and unshare. The anchor's script mounts a private
 * /run, sets the host name, and starts dbus-daemon and, unless told otherwise, avahi-daemon. It
 * then prints "ready" and serves start-avahi and stop-avahi commands from its standard input,
 * answering "done". start uses nsenter on the anchor's pid to share its network, host name and
 * /run. configure comes before startDaemons, and startDaemons before startAvahi, stopAvahi and
 * start. The destructor closes the anchor's input so the script stops its daemons, then deletes
 * the namespace.
 */
#include "network_namespace_host.h"

#include <QDeadlineTimer>
#include <fstream>
#include <sstream>

namespace zandivo::test {
namespace {

// Runs in the new namespace, after `unshare --uts --mount`: a private /run for the daemons'
// sockets and pid files, the host name, then the two daemons in the background. When its
// standard input closes it stops the daemons and waits for them (nothing else here reaps
// orphans).
const char* const hostScript = R"(
set -e
mount -t tmpfs tmpfs /run
mkdir -p /run/dbus
hostname "$1"
dbus-daemon --system --nofork --nopidfile >"$2/dbus.log" 2>&1 &
bus=$!
avahi=
trap 'kill $bus $avahi 2>/dev/null; wait' EXIT
tries=0
until [ -S /run/dbus/system_bus_socket ]; do
  tries=$((tries + 1)); [ $tries -lt 200 ] || { echo "no system bus"; exit 1; }; sleep 0.05
done
on_bus() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Avahi 2>/dev/null | grep -q true
}
start_avahi() {
  avahi-daemon --no-drop-root --no-chroot --no-rlimits >>"$2/avahi.log" 2>&1 &
  avahi=$!
  tries=0
  until on_bus; do
    tries=$((tries + 1)); [ $tries -lt 200 ] || { echo "no avahi-daemon on the bus"; exit 1; }; sleep 0.05
  done
}
stop_avahi() {
  kill $avahi; wait $avahi || true; avahi=
  while on_bus; do sleep 0.05; done
}
[ "$3" = without-avahi ] || start_avahi
echo ready
while read -r command; do
  case $command in
    start-avahi) start_avahi; echo done ;;
    stop-avahi) stop_avahi; echo done ;;
  esac
done
)";

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Throws with the full command and its merged output when ip exits non-zero, cannot start or times
// out.
void runIp(const QStringList& arguments) {
    std::string output;
    if (runCommand(QStringLiteral("ip"), arguments, &output) != 0)
        throw std::runtime_error("ip " + arguments.join(' ').toStdString() + ": " + output);
}

} // namespace

// Standard input is the null device, so a program that reads input gets end of file instead of
// waiting. After 60 s, or when the program cannot start, it is killed, output gets Qt's error text
// and the answer is -1.
int runCommand(const QString& program, const QStringList& arguments, std::string* output) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished();
        if (output)
            *output = process.errorString().toStdString();
        return -1;
    }
    if (output)
        *output = process.readAll().toStdString();
    // A crash also answers -1 rather than the exit code.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// All complete lines already buffered are taken before the deadline or the process's end is
// checked, so output written just before exit is still seen. Lines after a match stay unread for
// the next call.
std::optional<std::string> waitForLine(QProcess& process,
                                       const std::function<bool(const std::string&)>& matches,
                                       std::chrono::milliseconds timeout, std::string& seen) {
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        while (process.canReadLine()) {
            const std::string line = process.readLine().trimmed().toStdString();
            seen += line + '\n';
            if (matches(line))
                return line;
        }
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return std::nullopt;
        // Waits for more output until the deadline, at least 1 ms per pass.
        process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
}

// The log folder is made first because the daemons log there. A failing ip netns add becomes
// NamespacesUnavailable, which the LAN tests turn into a skip.
NetworkNamespaceHost::NetworkNamespaceHost(std::string namespaceName, std::string hostName,
                                           std::filesystem::path logFolder)
    : _namespaceName(std::move(namespaceName))
    , _hostName(std::move(hostName))
    , _logFolder(std::move(logFolder)) {
    std::filesystem::create_directories(_logFolder);
    std::string output;
    if (runCommand(QStringLiteral("ip"),
                   {QStringLiteral("netns"), QStringLiteral("add"), q(_namespaceName)},
                   &output) != 0)
        throw NamespacesUnavailable("ip netns add " + _namespaceName + ": " + output);
}

// Closing standard input ends the script's read loop, and its EXIT trap kills the daemons and
// waits for them. After ten seconds the anchor is killed instead. The namespace is deleted last,
// whatever ip answers.
NetworkNamespaceHost::~NetworkNamespaceHost() {
    if (_anchor.state() != QProcess::NotRunning) {
        _anchor.closeWriteChannel();
        if (!_anchor.waitForFinished(10'000)) {
            _anchor.kill();
            _anchor.waitForFinished();
        }
    }
    runCommand(QStringLiteral("ip"),
               {QStringLiteral("netns"), QStringLiteral("delete"), q(_namespaceName)});
}

// Loopback comes up first. The interface then gets its address, and is brought up with multicast
// on, which mDNS needs.
void NetworkNamespaceHost::configure(const std::string& interface,
                                     const std::string& addressWithPrefix) {
    const QString netns = q(_namespaceName);
    runIp({QStringLiteral("-n"), netns, QStringLiteral("link"), QStringLiteral("set"),
           QStringLiteral("lo"), QStringLiteral("up")});
    runIp({QStringLiteral("-n"), netns, QStringLiteral("address"), QStringLiteral("add"),
           q(addressWithPrefix), QStringLiteral("dev"), q(interface)});
    runIp({QStringLiteral("-n"), netns, QStringLiteral("link"), QStringLiteral("set"), q(interface),
           QStringLiteral("multicast"), QStringLiteral("on"), QStringLiteral("up")});
}

// After the script, "sh" becomes $0, the host name $1 and the log folder $2, with $3 set to
// "without-avahi" for Later or left empty. The script prints "ready" only once the bus socket
// exists and, unless Later, avahi-daemon owns its bus name. Script errors such as "no system bus"
// are merged into seen and thrown together with the avahi log.
void NetworkNamespaceHost::startDaemons(Avahi avahi) {
    _anchor.setProcessChannelMode(QProcess::MergedChannels);
    _anchor.start(QStringLiteral("ip"),
                  {QStringLiteral("netns"), QStringLiteral("exec"), q(_namespaceName),
                   QStringLiteral("unshare"), QStringLiteral("--uts"), QStringLiteral("--mount"),
                   QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"),
                   QStringLiteral("-c"), QString::fromUtf8(hostScript), QStringLiteral("sh"),
                   q(_hostName), q(_logFolder.string()),
                   avahi == Avahi::Later ? QStringLiteral("without-avahi") : QString()});
    std::string seen;
    const auto ready = waitForLine(
        _anchor, [](const std::string& line) { return line == "ready"; }, std::chrono::seconds(30),
        seen);
    if (!ready)
        throw std::runtime_error("the daemons of " + _namespaceName + " did not start:\n" + seen +
                                 daemonLog());
}

// Sends one command line to the script and waits up to 30 s for "done". If the script exits
// instead, e.g. when avahi-daemon never reaches the bus, the wait ends early and this throws.
void NetworkNamespaceHost::_command(const char* command) {
    _anchor.write(QByteArray(command) + '\n');
    std::string seen;
    const auto done = waitForLine(
        _anchor, [](const std::string& line) { return line == "done"; }, std::chrono::seconds(30),
        seen);
    if (!done)
        throw std::runtime_error(std::string(command) + " in " + _namespaceName + " failed:\n" +
                                 seen + daemonLog());
}

void NetworkNamespaceHost::startAvahi() {
    _command("start-avahi");
}

void NetworkNamespaceHost::stopAvahi() {
    _command("stop-avahi");
}

void NetworkNamespaceHost::ip(const QStringList& arguments) const {
    // Prepends -n and the namespace, so ip acts inside the namespace without entering it.
    runIp(QStringList{QStringLiteral("-n"), q(_namespaceName)} + arguments);
}

void NetworkNamespaceHost::start(QProcess& process, const QString& program,
                                 const QStringList& arguments) const {
    // Enters the anchor's network, UTS and mount namespaces, so the program sees the namespace's
    // interfaces, host name and private /run with its system bus. It returns without waiting, and
    // the caller owns the process.
    QStringList enter{QStringLiteral("--target"),
                      QString::number(_anchor.processId()),
                      QStringLiteral("--net"),
                      QStringLiteral("--uts"),
                      QStringLiteral("--mount"),
                      QStringLiteral("--"),
                      program};
    process.start(QStringLiteral("nsenter"), enter + arguments);
}

std::string NetworkNamespaceHost::daemonLog() const {
    // An absent log gives an empty string.
    std::ifstream log(_logFolder / "avahi.log");
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
}

} // namespace zandivo::test
