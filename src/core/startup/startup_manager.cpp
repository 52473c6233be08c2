/*
 * Forwards each call to the platform's SystemStartup. _runner is declared before _system, so it is
 * built before _system receives a reference to it.
 */
#include "core/startup/startup_manager.h"

#include "platform/app_paths.h"

namespace zandivo {
namespace {

QString executable() {
    return QString::fromStdU16String(platform::executablePath().u16string());
}

} // namespace

StartupManager::StartupManager()
    : _system(_runner, executable()) {}

QCoro::Task<bool> StartupManager::isEnabled() {
    return _system.loginItem.isEnabled();
}

QCoro::Task<> StartupManager::setEnabled(bool enabled) {
    return _system.loginItem.setEnabled(enabled);
}

QCoro::Task<bool> StartupManager::ensureFirewallRule(quint16 port) {
    return _system.firewallRule.ensure(port);
}

} // namespace zandivo
