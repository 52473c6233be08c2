#include "features/main_window/window_control.h"

#include "base/logging.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>

namespace zandivo {
namespace {

constexpr QSize initialSize{480, 640};
constexpr QSize minimumSize{420, 480};

// The screen under the pointer, the primary one when the pointer is on none.
QScreen* pointerScreen() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

void WindowControl::setUpWhenReady() {
    _setUpPending = true;
    _presentPending = true;
    if (_window)
        attach(_window);
}

void WindowControl::setUpOnFirstShow() {
    _setUpPending = true;
    if (_window)
        attach(_window);
}

void WindowControl::buildOnDemand(std::function<void()> build) {
    _build = std::move(build);
    if (!_window && (_presentPending || _revealPending))
        _build();
}

void WindowControl::attach(QWindow* window) {
    _window = window;
    // Closing only hides the window while the tray can bring it back, else it minimises.
    _window->installEventFilter(this);
    if (_setUpPending)
        _applySetUp();
    if (_presentPending)
        _present();
    else if (_revealPending)
        _revealAsking();
    _setUpPending = false;
    _presentPending = false;
    _revealPending = false;
}

void WindowControl::present() {
    if (_window) {
        _present();
        return;
    }
    _presentPending = true;
    _buildForRequest();
}

void WindowControl::presentWithoutFocus() {
    if (_window) {
        _revealAsking();
        return;
    }
    _revealPending = true;
    _buildForRequest();
}

// A request from a click or a phone has nobody to hand a failure to: it is reported here.
void WindowControl::_buildForRequest() {
    if (!_build)
        return;
    try {
        _build();
    } catch (const std::exception& e) {
        qCWarning(lcWindow, "The main window could not be built: %s", e.what());
    }
}

bool WindowControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _window || event->type() != QEvent::Close)
        return false;
    event->ignore();
    // Without a tray, a hidden window could only come back through a second launch, which
    // few would think of: it goes to the taskbar instead.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        _window->hide();
    else
        _window->showMinimized();
    return true;
}

void WindowControl::_applySetUp() {
    _window->setFlags((_window->flags() & ~Qt::FramelessWindowHint) | Qt::Window |
                      Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                      Qt::WindowCloseButtonHint);
    // Leave full screen, then maximised, then minimised, as a user would.
    _window->setWindowStates(_window->windowStates() & ~Qt::WindowFullScreen);
    _window->setWindowStates(_window->windowStates() & ~Qt::WindowMaximized);
    _window->setWindowStates(_window->windowStates() & ~Qt::WindowMinimized);
    _window->resize(initialSize);
    QRect frame({}, initialSize);
    frame.moveCenter(pointerScreen()->availableGeometry().center());
    _window->setPosition(frame.topLeft());
    _window->setMinimumSize(minimumSize);
    _window->setTitle(QStringLiteral("Zandivo"));
}

void WindowControl::_present() {
    _reveal();
    _window->requestActivate();
}

void WindowControl::_revealAsking() {
    _reveal();
    // A program in the background may not take the foreground on Windows: its taskbar button
    // flashes instead (the window manager's attention hint on X11) until the user comes.
    _window->alert(0);
}

void WindowControl::_reveal() {
    _window->setWindowStates(_window->windowStates() & ~Qt::WindowMinimized);
    // Tells the window manager (or Windows) not to hand the new window the focus.
    _window->setProperty("_q_showWithoutActivating", true);
    _window->show();
    _window->setProperty("_q_showWithoutActivating", QVariant());
    _window->raise();
}

} // namespace zandivo
