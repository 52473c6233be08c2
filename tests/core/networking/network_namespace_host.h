#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace zandivo::test {

// Thrown when the machine does not let us create a network namespace at all.
struct NamespacesUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A simulated LAN host: a network namespace of its own, with its own host name, /run, D-Bus
// system bus and avahi-daemon. Programs run inside with `start`. Everything it started is
// stopped, and the namespace deleted, on destruction.
class NetworkNamespaceHost {
public:
    NetworkNamespaceHost(std::string namespaceName, std::string hostName,
                         std::filesystem::path logFolder);
    ~NetworkNamespaceHost();
    NetworkNamespaceHost(const NetworkNamespaceHost&) = delete;
    NetworkNamespaceHost& operator=(const NetworkNamespaceHost&) = delete;

    const std::string& namespaceName() const { return _namespaceName; }
    const std::string& hostName() const { return _hostName; }

    // Brings up loopback and the interface (already moved into the namespace) with its address.
    void configure(const std::string& interface, const std::string& addressWithPrefix);
    enum class Avahi { Now, Later };
    // Starts dbus-daemon and, unless later, avahi-daemon; returns once avahi-daemon is on the bus.
    void startDaemons(Avahi avahi = Avahi::Now);
    // Starts or stops avahi-daemon (the bus stays); returns once it is on the bus or off it.
    void startAvahi();
    void stopAvahi();
    // Runs `ip` inside the namespace; throws when it fails.
    void ip(const QStringList& arguments) const;
    // Starts a program inside the namespace, its host name and its /run.
    void start(QProcess& process, const QString& program, const QStringList& arguments) const;
    // avahi-daemon's log so far, for failure messages.
    std::string daemonLog() const;

private:
    void _command(const char* command);

    std::string _namespaceName;
    std::string _hostName;
    std::filesystem::path _logFolder;
    QProcess _anchor; // holds the host name, /run and the daemons
};

// Runs a command to its end and answers its exit code; its output (both streams) goes to `output`.
int runCommand(const QString& program, const QStringList& arguments, std::string* output = nullptr);

// Reads `process`'s standard output until a line satisfies `matches`; answers that line, or
// nothing at the deadline or at the end of the output. Every line read is appended to `seen`.
std::optional<std::string> waitForLine(QProcess& process,
                                       const std::function<bool(const std::string&)>& matches,
                                       std::chrono::milliseconds timeout, std::string& seen);

} // namespace zandivo::test
