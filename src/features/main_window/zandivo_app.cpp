#include "features/main_window/zandivo_app.h"

#include "app/app_container.h"
#include "features/main_window/window_control.h"
#include "base/error.h"

#include <QQuickStyle>

namespace zandivo {

ZandivoApp::ZandivoApp(AppContainer& container, WindowControl& windowControl)
    : _view(container) {
    QQuickStyle::setStyle(QStringLiteral("Material"));
    _engine.setInitialProperties({{QStringLiteral("view"), QVariant::fromValue(&_view)}});
    _engine.load(QUrl(QStringLiteral("qrc:/zandivo/main_window/ZandivoApp.qml")));
    if (!window()) throw Error("The main window could not be built");
    windowControl.attach(window());
}

QQuickWindow* ZandivoApp::window() const {
    const auto roots = _engine.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

} // namespace zandivo
