import QtQuick
import QtQuick.Controls.Material
import Zandivo

// The root view. Size, position and title are applied by the program once the window is
// ready, and the program decides what closing it does (the tray keeps the program going).
ApplicationWindow {
    id: window

    required property MainWindowView view

    visible: false
    color: Scheme.surface

    Material.theme: Scheme.dark ? Material.Dark : Material.Light
    Material.primary: Scheme.primary
    Material.accent: Scheme.primary
    Material.background: Scheme.surface
    Material.foreground: Scheme.textOnSurface

    header: ToolBar {
        Label {
            objectName: "topBarTitle"
            anchors.verticalCenter: parent.verticalCenter
            x: 16
            text: "Zandivo"
            color: Scheme.textOnPrimary
            font.pixelSize: 20
            font.weight: Font.Medium
        }
    }

    MainWindowContent {
        anchors.fill: parent
        view: window.view
    }
}
