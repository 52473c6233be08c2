#pragma once

#include "features/main_window/app_state_model.h"

#include <QCoro/QCoroTask>
#include <QObject>

namespace zandivo {

class AppContainer;

// What the window's content reads and does: the state, revoking a trusted device and
// switching start at login.
class MainWindowView : public QObject {
    Q_OBJECT
    Q_PROPERTY(zandivo::AppStateModel* appState READ appState CONSTANT)

public:
    explicit MainWindowView(AppContainer& container, QObject* parent = nullptr);

    AppStateModel* appState() { return &_appState; }

    // Starts revoking at once; the list redraws when the state changes.
    Q_INVOKABLE void revokeDevice(const QString& deviceID);
    // The state, and so the switch, changes only once the system has taken the setting.
    Q_INVOKABLE void setStartAtLogin(bool enabled);

private:
    QCoro::Task<> _revoke(std::string deviceID);
    QCoro::Task<> _switchStartAtLogin(bool enabled);

    AppContainer& _container;
    AppStateModel _appState;
};

} // namespace zandivo
