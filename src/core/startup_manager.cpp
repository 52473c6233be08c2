/*
 * Chooses the login item and firewall rule types at compile time, builds them with this manager's
 * QProcessRunner, and forwards each call to them.
 */
#include "core/startup_manager.h"

#include "platform/app_paths.h"

namespace zandivo {
namespace {

QString executable() {
    return QString::fromStdU16String(platform::executablePath().u16string());
}

} // namespace

#ifdef _WIN32
// The Windows login item takes the runner as well; the Linux one takes only the executable path.
StartupManager::StartupManager()
    : _loginItem(_runner, executable())
    , _firewallRule(_runner) {}
#else
StartupManager::StartupManager()
    : _loginItem(executable())
    , _firewallRule(_runner) {}
#endif

QCoro::Task<bool> StartupManager::isEnabled() {
    return _loginItem.isEnabled();
}

QCoro::Task<> StartupManager::setEnabled(bool enabled) {
    return _loginItem.setEnabled(enabled);
}

QCoro::Task<bool> StartupManager::ensureFirewallRule(quint16 port) {
    return _firewallRule.ensure(port);
}

} // namespace zandivo
