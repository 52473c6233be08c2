import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// A phone waiting to be paired: the PIN it must send back, the user's answer, and which of the
// two steps is still missing. The oldest card answers the keyboard: Alt+A allows, Alt+D and
// Escape deny.
Rectangle {
    id: card

    required property int index
    required property var requestID
    required property string deviceName
    required property string address
    required property string pin
    required property bool pinEntered
    required property bool allowed
    readonly property string shownName: deviceName !== "" ? deviceName : "Unknown device"
    readonly property bool answersKeys: index === 0

    signal allowRequested()
    signal denyRequested()

    objectName: "pairingCard"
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
            text: "Pairing request from " + card.shownName
            color: Scheme.textOnPrimaryContainer
            font.pixelSize: 16
            font.weight: Font.Medium
        }
        Label {
            objectName: "pairingAddress"
            Layout.fillWidth: true
            elide: Text.ElideRight
            text: card.address
            color: Scheme.textOnPrimaryContainer
            font.pixelSize: 12
        }
        Label {
            objectName: "pairingPin"
            text: card.pin
            color: Scheme.textOnPrimaryContainer
            font.pixelSize: 40
            font.bold: true
            font.letterSpacing: 4
        }
        Label {
            objectName: "pairingStep"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: !card.pinEntered
                ? "Enter " + card.pin.slice(0, 3) + " " + card.pin.slice(3) + " on the phone"
                : "Allow " + card.shownName + " to control this PC?"
            color: Scheme.textOnPrimaryContainer
            font.pixelSize: 14
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            Button {
                objectName: "denyButton"
                text: "Deny"
                font.capitalization: Font.MixedCase
                flat: true
                onClicked: card.denyRequested()
            }
            Button {
                objectName: "allowButton"
                text: "Allow"
                font.capitalization: Font.MixedCase
                highlighted: true
                enabled: !card.allowed
                onClicked: card.allowRequested()
            }
        }
    }

    Shortcut {
        sequence: "Alt+A"
        enabled: card.answersKeys && !card.allowed
        onActivated: card.allowRequested()
    }
    Shortcut {
        sequences: ["Alt+D", "Escape"]
        enabled: card.answersKeys
        onActivated: card.denyRequested()
    }
}
