import QtQuick

Rectangle {
    implicitHeight: 1
    color: Scheme.outlineVariant
}
