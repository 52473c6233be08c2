import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// A list row with a title and a value at its end, and optionally something at its start.
Item {
    id: row

    property string title
    property string titleName
    property string value
    property string valueName
    default property alias leading: leadingSlot.data

    implicitHeight: 56

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 16

        Item {
            id: leadingSlot
            visible: children.length > 0
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
        Label {
            objectName: row.titleName
            text: row.title
            font.pixelSize: 16
        }
        Label {
            objectName: row.valueName
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideRight
            text: row.value
            color: Scheme.onSurfaceVariant
            font.pixelSize: 14
        }
    }
}
