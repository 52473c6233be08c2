import QtQuick

// Green while something is live, grey otherwise.
Rectangle {
    property bool active
    property real size: 12

    implicitWidth: size
    implicitHeight: size
    radius: size / 2
    color: active ? Scheme.active : Scheme.inactive
}
