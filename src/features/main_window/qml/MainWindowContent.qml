import QtQuick
import QtQuick.Controls.Material
import Zandivo
import QtQuick.Layouts

// The window's content: a scrolling list bound to the state. The trusted devices are its
// rows, made only while in view; the rest sits above and below them.
ListView {
    id: content

    required property MainWindowView view
    readonly property QtObject appState: view.state

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    model: content.view.trustedDevices

    header: ColumnLayout {
        width: content.width
        spacing: 0
        // Above the list, the header grows upwards once the content is taller than the
        // window: a new pairing request or warning would stay out of view.
        onHeightChanged: content.contentY = content.originY

        Repeater {
            id: pairingCards

            model: content.view.pairingRequests
            delegate: PairingBanner {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: index === 0 ? 16 : 8
                Layout.bottomMargin: index === pairingCards.count - 1 ? 8 : 0
                onAllowRequested: content.view.allowPairing(requestID)
                onDenyRequested: content.view.denyPairing(requestID)
            }
        }

        NoticeCard {
            objectName: "pairingWarning"
            Layout.fillWidth: true
            Layout.margins: 16
            Layout.bottomMargin: 8
            visible: content.appState.pairingWarning !== undefined
            text: content.appState.pairingWarning ?? ""
            textName: "pairingWarningText"
            buttonName: "dismissWarningButton"
            onDismissed: content.view.dismissPairingWarning()
        }

        NoticeCard {
            objectName: "storeNotice"
            Layout.fillWidth: true
            Layout.margins: 16
            Layout.bottomMargin: 8
            visible: content.appState.storeNotice !== undefined
            text: content.appState.storeNotice ?? ""
            textName: "storeNoticeText"
            buttonName: "dismissStoreNoticeButton"
            onDismissed: content.view.dismissStoreNotice()
        }

        ConnectionTile {
            Layout.fillWidth: true
            connectedDevices: content.appState.connectedDevices
        }

        ValueRow {
            Layout.fillWidth: true
            title: "Last command"
            titleName: "lastCommandTitle"
            value: content.appState.lastCommand
            valueName: "lastCommandText"
        }

        Divider { objectName: "upperDivider"; Layout.fillWidth: true }

        Label {
            objectName: "trustedHeading"
            Layout.leftMargin: 16
            Layout.topMargin: 16
            Layout.bottomMargin: 8
            text: "Trusted Devices"
            color: Scheme.primary
            font.pixelSize: 14
            font.weight: Font.Medium
        }

        Label {
            objectName: "noTrustedDevices"
            Layout.leftMargin: 16
            Layout.bottomMargin: 16
            visible: content.count === 0
            text: "No trusted devices yet."
            color: Scheme.onSurfaceVariant
        }
    }

    delegate: TrustedDeviceTile {
        required property string deviceID

        width: content.width
        onRemoveRequested: content.view.removeDevice(deviceID)
        onUndoRequested: content.view.undoRemoval(deviceID)
    }

    footer: ColumnLayout {
        width: content.width
        spacing: 0

        Divider { objectName: "lowerDivider"; Layout.fillWidth: true }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 8
            Layout.topMargin: 8
            spacing: 16

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Label {
                    objectName: "startAtLoginTitle"
                    text: "Start at login"
                    font.pixelSize: 16
                }
                Label {
                    objectName: "startAtLoginSubtitle"
                    Layout.fillWidth: true
                    text: "Launch Zandivo automatically when you sign in."
                    // Text that wraps, in a layout that learns its width late (a list's
                    // footer), leaves its row taller than the place it was given.
                    elide: Text.ElideRight
                    color: Scheme.onSurfaceVariant
                    font.pixelSize: 14
                }
            }

            Switch {
                objectName: "startAtLoginSwitch"
                checked: content.appState.startAtLogin
                // The switch follows the state, which changes once the system has taken
                // the new setting; until then it stays where it was.
                onToggled: {
                    const wanted = checked;
                    checked = Qt.binding(() => content.appState.startAtLogin);
                    content.view.setStartAtLogin(wanted);
                }
            }
        }

        Item { implicitHeight: 8 }

        ReachabilityStatus {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            appState: content.appState
            onRetryRequested: content.view.retryReachability()
        }
    }
}
