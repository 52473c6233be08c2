import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// One trusted phone with its remove button; once pressed, for a few seconds, a way back.
Item {
    id: tile

    required property string displayName
    required property string hostName
    required property bool connected
    required property bool removalPending
    readonly property string shownHostName: hostName.split(".local").join("")

    signal removeRequested()
    signal undoRequested()

    objectName: "trustedDeviceRow"
    implicitHeight: shownHostName === "" ? 56 : 64

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 16
        visible: !tile.removalPending

        PhoneIcon { color: Scheme.onSurfaceVariant }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Label {
                objectName: "trustedDeviceName"
                Layout.fillWidth: true
                elide: Text.ElideRight
                text: tile.displayName
                font.pixelSize: 16
            }
            Label {
                objectName: "trustedDeviceHost"
                Layout.fillWidth: true
                elide: Text.ElideRight
                visible: tile.shownHostName !== ""
                text: tile.shownHostName
                color: Scheme.onSurfaceVariant
                font.pixelSize: 14
            }
        }

        StatusDot {
            objectName: "trustedDeviceDot"
            visible: tile.connected
            size: 10
            active: true
            Layout.rightMargin: 8
        }

        ToolButton {
            id: removeButton
            objectName: "removeButton"
            contentItem: Item {
                implicitWidth: 24
                implicitHeight: 24
                DeleteIcon { anchors.centerIn: parent; color: Scheme.onSurfaceVariant }
            }
            onClicked: tile.removeRequested()

            ToolTip {
                objectName: "removeToolTip"
                text: "Remove " + tile.displayName
                visible: removeButton.hovered
                delay: 500
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 16
        visible: tile.removalPending

        Label {
            objectName: "removedText"
            Layout.fillWidth: true
            elide: Text.ElideRight
            text: tile.displayName + " removed"
            color: Scheme.onSurfaceVariant
            font.pixelSize: 16
        }
        Button {
            objectName: "undoButton"
            text: "Undo"
            flat: true
            onClicked: tile.undoRequested()
        }
    }
}
