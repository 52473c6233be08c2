#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <functional>

namespace zandivo {

// Drives the main window for the rest of the program. The window is built the first time it is
// to be shown; requests that arrive before it exists (a pairing request during start-up) are
// carried out as soon as it does.
class WindowControl : public QObject {
    Q_OBJECT

public:
    // Once the window is ready: the start-up size, position and title, then present it.
    void setUpWhenReady();
    // The same size, position and title, applied when the window is first shown.
    void setUpOnFirstShow();
    // How the window is built when something asks for it before it exists; builds it at once
    // when something already has. A failure to build it then reaches the caller.
    void buildOnDemand(std::function<void()> build);
    // Called by the root view once its window exists.
    void attach(QWindow* window);
    // Shows the window, restoring it when minimised, raises it and gives it the focus.
    void present();
    // The same, but the keyboard focus stays where it is: for what the program wants the
    // user to see, as opposed to what the user asked for.
    void presentWithoutFocus();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _buildForRequest();
    void _applySetUp();
    void _present();
    void _reveal();
    void _revealAsking();

    QPointer<QWindow> _window;
    std::function<void()> _build;
    bool _setUpPending = false;
    bool _presentPending = false;
    bool _revealPending = false;
};

} // namespace zandivo
