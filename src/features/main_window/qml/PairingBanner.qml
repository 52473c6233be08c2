import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// A pending pairing request: the PIN the phone must send back.
Rectangle {
    id: banner

    // Undefined when the phone sent no name.
    property var deviceName
    property string pin

    implicitHeight: lines.implicitHeight + 32
    radius: 12
    color: Scheme.primaryContainer

    ColumnLayout {
        id: lines
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        Label {
            objectName: "pairingTitle"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Pairing request from " + (banner.deviceName !== undefined ? banner.deviceName : "Unknown device")
            color: Scheme.onPrimaryContainer
            font.pixelSize: 16
            font.weight: Font.Medium
        }
        Label {
            objectName: "pairingPin"
            text: banner.pin
            color: Scheme.onPrimaryContainer
            font.pixelSize: 40
            font.bold: true
            font.letterSpacing: 4
        }
        Label {
            objectName: "pairingHint"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Enter this PIN on the iPhone to approve."
            color: Scheme.onPrimaryContainer
            font.pixelSize: 14
        }
    }
}
