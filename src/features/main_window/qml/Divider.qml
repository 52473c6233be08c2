import QtQuick
import "."

Rectangle {
    implicitHeight: 1
    color: Scheme.outlineVariant
}
