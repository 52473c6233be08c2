import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// Something the user should read once, set apart from the rows, with a button to dismiss it.
Rectangle {
    id: card

    property string text
    property string textName
    property string buttonName

    signal dismissed()

    implicitHeight: row.implicitHeight + 16
    radius: 12
    color: Scheme.warningBackground

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 8

        Label {
            objectName: card.textName
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: card.text
            color: Scheme.warningText
            font.pixelSize: 14
        }
        Button {
            objectName: card.buttonName
            text: "Dismiss"
            flat: true
            onClicked: card.dismissed()
        }
    }
}
