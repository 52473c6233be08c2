import QtQuick

// A waste bin, 24 by 24.
Item {
    property color color: "black"

    implicitWidth: 24
    implicitHeight: 24

    Rectangle { x: 9; y: 3; width: 6; height: 2; color: parent.color }
    Rectangle { x: 5; y: 5; width: 14; height: 2; color: parent.color }
    Rectangle {
        x: 7; y: 8; width: 10; height: 13
        radius: 1.5
        color: "transparent"
        border.width: 2
        border.color: parent.color
    }
    Rectangle { x: 10; y: 11; width: 1.5; height: 7; color: parent.color }
    Rectangle { x: 12.5; y: 11; width: 1.5; height: 7; color: parent.color }
}
