#pragma once

#include <QCoro/QCoroTask>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>

namespace zandivo {

// Keeps the program to one running copy per user, so that no two copies write the same store.
// The first copy listens on a channel private to the user; a later launch asks it to show its
// window and ends. The channel takes that one request and nothing else: it can never approve a
// phone or change anything.
class SingleCopy : public QObject {
    Q_OBJECT

public:
    // Becomes the one running copy, or asks the running one to show its window: true when this
    // process is now the one copy, false when another copy has been asked. Fails when neither
    // can be done. Called once, before anything else starts.
    bool claim();

signals:
    // A later launch asked for the window.
    void showWindowRequested();

private:
    QCoro::Task<> _serve(QLocalSocket* connection);

    QLocalServer _server;
};

} // namespace zandivo
