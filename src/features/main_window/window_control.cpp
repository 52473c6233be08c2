#include "features/main_window/window_control.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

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

void WindowControl::attach(QWindow* window) {
    _window = window;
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
    if (_window)
        _present();
    else
        _presentPending = true;
}

void WindowControl::presentWithoutFocus() {
    if (_window)
        _revealAsking();
    else
        _revealPending = true;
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
