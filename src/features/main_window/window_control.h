#pragma once

#include <QPointer>
#include <QWindow>

namespace zandivo {

// Drives the main window for the rest of the program. Requests that arrive before the window
// exists (a pairing request during start-up) are carried out as soon as it does.
class WindowControl {
public:
    // Once the window is ready: the start-up size, position and title, then present it.
    void setUpWhenReady();
    // Called by the root view once its window exists.
    void attach(QWindow* window);
    // Shows the window, restoring it when minimised, raises it and gives it the focus.
    void present();
    // The same, but the keyboard focus stays where it is: for what the program wants the
    // user to see, as opposed to what the user asked for.
    void presentWithoutFocus();

private:
    void _applySetUp();
    void _present();
    void _reveal();
    void _revealAsking();

    QPointer<QWindow> _window;
    bool _setUpPending = false;
    bool _presentPending = false;
    bool _revealPending = false;
};

} // namespace zandivo
