import QtQuick

// A handset outline, 24 by 24.
Item {
    property color color: "black"

    implicitWidth: 24
    implicitHeight: 24

    Rectangle {
        x: 6; y: 2; width: 12; height: 20
        radius: 2.5
        color: "transparent"
        border.width: 2
        border.color: parent.color
    }
    Rectangle {
        x: 10; y: 17; width: 4; height: 2
        radius: 1
        color: parent.color
    }
}
