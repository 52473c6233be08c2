#include "features/system_tray/tray_menu.h"

#include "app/app_container.h"
#include "base/error.h"
#include "base/logging.h"
#include "features/main_window/window_control.h"
#include "platform/app_paths.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>

namespace zandivo {
namespace {

QString statusText(const QStringList& connected) {
    if (connected.isEmpty())
        return QStringLiteral("No devices connected");
    return QStringLiteral("Connected: ") + connected.join(QStringLiteral(", "));
}

QString toolTipText(qsizetype connected, qsizetype waiting) {
    QStringList parts;
    if (connected == 1)
        parts.append(QStringLiteral("1 phone connected"));
    else if (connected > 1)
        parts.append(QStringLiteral("%1 phones connected").arg(connected));
    if (waiting == 1)
        parts.append(QStringLiteral("a pairing request waits"));
    else if (waiting > 1)
        parts.append(QStringLiteral("%1 pairing requests wait").arg(waiting));
    if (parts.isEmpty())
        return QStringLiteral("Zandivo");
    return QStringLiteral("Zandivo: ") + parts.join(QStringLiteral(", "));
}

// The program's icon with a dot in its lower right corner, drawn at every size the icon has.
QIcon badged(const QIcon& icon, const QColor& colour) {
    QIcon result;
    for (const QSize& size : icon.availableSizes()) {
        QPixmap pixmap = icon.pixmap(size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal diameter = size.width() * 0.5;
        const QRectF dot(size.width() - diameter, size.height() - diameter, diameter, diameter);
        painter.setPen(QPen(Qt::white, qMax(1.0, diameter / 8)));
        painter.setBrush(colour);
        painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace

const QColor TrayMenu::connectedBadge{0x2e, 0x7d, 0x32};
const QColor TrayMenu::pairingBadge{0xef, 0x6c, 0x00};

TrayMenu::TrayMenu(AppContainer& container, WindowControl& windowControl)
    : _container(container)
    , _windowControl(windowControl) {}

TrayMenu::~TrayMenu() {
    _icon.setContextMenu(nullptr);
    delete _menu;
}

void TrayMenu::init() {
    const auto iconPath = platform::assetPath("tray_icon.ico");
    const QIcon image(QString::fromStdU16String(iconPath.u16string()));
    if (image.availableSizes().isEmpty())
        throw Error("Cannot load the tray icon " + iconPath.string());
    _idleIcon = image;
    _connectedIcon = badged(image, connectedBadge);
    _pairingIcon = badged(image, pairingBadge);
    // A right click opens the context menu by itself; a left click opens it here. Windows
    // closes a menu on a click elsewhere only when its program holds the foreground, which a
    // click on the icon allows it to take.
    QObject::connect(&_icon, &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason != QSystemTrayIcon::Trigger || !_menu)
                             return;
                         _menu->popup(QCursor::pos());
                         _menu->activateWindow();
                     });
    _rebuildMenu();
    _showStatus();
    // At login the panel often starts after the program: Qt docks a shown icon in a tray that
    // appears later. Without a screen (offscreen, minimal) none ever will.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        qCWarning(lcTray, "No system tray available: Zandivo runs without a tray icon until one "
                          "starts");
    const QString platform = QGuiApplication::platformName();
    if (platform != u"offscreen" && platform != u"minimal")
        _icon.show();
    _following = QObject::connect(&_container.state(), &AppState::connectedDevicesChanged, &_icon,
                                  [this] { _onConnectedDevicesChanged(); });
    _followingPairing = QObject::connect(&_container.state(), &AppState::pairingRequestsChanged,
                                         &_icon, [this] { _showStatus(); });
    QObject::connect(&_container, &AppContainer::pairingRequested, &_icon,
                     [this](const QString& deviceName) { _notifyPairingRequest(deviceName); });
}

// The window comes up without the focus, so the user may not look at it otherwise.
void TrayMenu::_notifyPairingRequest(const QString& deviceName) {
    _icon.showMessage(QStringLiteral("Pairing request"),
                      deviceName + QStringLiteral(" asks to control this PC. Allow or deny it in "
                                                  "the Zandivo window."));
}

void TrayMenu::_rebuildMenu() {
    _lastConnectedNames = _container.state().connectedDevices();

    auto* menu = new QMenu;
    menu->addAction(statusText(_lastConnectedNames))->setEnabled(false);
    menu->addSeparator();
    QObject::connect(menu->addAction(QStringLiteral("Show Window")), &QAction::triggered,
                     [this] { _show(); });
    QObject::connect(menu->addAction(QStringLiteral("Quit")), &QAction::triggered,
                     [this] { _quit(); });
    _icon.setContextMenu(menu);
    if (_menu)
        _menu->deleteLater();
    _menu = menu;
}

// Only a different set of names rebuilds the menu, not the same names in another order.
void TrayMenu::_onConnectedDevicesChanged() {
    const QStringList& connected = _container.state().connectedDevices();
    const bool sameNames =
        connected.size() == _lastConnectedNames.size() &&
        std::all_of(connected.begin(), connected.end(),
                    [this](const QString& name) { return _lastConnectedNames.contains(name); });
    if (!sameNames)
        _rebuildMenu();
    _showStatus();
}

// A waiting pairing matters more than the phones already in.
void TrayMenu::_showStatus() {
    const AppState& state = _container.state();
    const qsizetype connected = state.connectedDevices().size();
    const qsizetype waiting = state.pairingRequests().size();
    _icon.setIcon(waiting > 0 ? _pairingIcon : connected > 0 ? _connectedIcon : _idleIcon);
    _icon.setToolTip(toolTipText(connected, waiting));
}

void TrayMenu::_show() {
    _windowControl.present();
}

void TrayMenu::_quit() {
    // The shutdown's own state changes must not rebuild the menu.
    QObject::disconnect(_following);
    QObject::disconnect(_followingPairing);
    _container.shutdown();
}

} // namespace zandivo
