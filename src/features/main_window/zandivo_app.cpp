/*
 * Builds the window's QML scene. The style and the view's initial property are set before the load
 * so the root object is created with both, and a missing root window throws before the window
 * control sees it.
 */
#include "features/main_window/zandivo_app.h"

#include "app/app_container.h"
#include "base/error.h"
#include "features/main_window/window_control.h"

#include <QQuickStyle>

namespace zandivo {

ZandivoApp::ZandivoApp(AppContainer& container, WindowControl& windowControl)
    : _view(container) {
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // Where "import Zandivo" finds the module that is compiled into the program.
    _engine.addImportPath(QStringLiteral("qrc:/"));
    _engine.setInitialProperties({{QStringLiteral("view"), QVariant::fromValue(&_view)}});
    _engine.load(QUrl(QStringLiteral("qrc:/Zandivo/ZandivoApp.qml")));
    if (!window())
        throw Error("The main window could not be built");
    windowControl.attach(window());
}

QQuickWindow* ZandivoApp::window() const {
    const auto roots = _engine.rootObjects();
    // The first root object, or null when loading produced none or it is not a Quick window.
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

} // namespace zandivo
