import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// Where phones reach this PC and whether they can find it: the address and port to type in,
// the advertisement's state in a colour that means something (green advertising, amber
// retrying, red failed), the reason, and a way to try again now.
ColumnLayout {
    id: reachability

    required property QtObject appState
    signal retryRequested()

    // Each reads at 4.5:1 or more on the window's surface, light or dark.
    readonly property color advertisingColour: Scheme.dark ? "#81c784" : "#2e7d32"
    readonly property color retryingColour: Scheme.dark ? "#ffb74d" : "#8c5000"
    readonly property color failedColour: Scheme.dark ? "#f2b8b5" : "#b3261e"
    readonly property color stateColour: appState.isAdvertising ? advertisingColour
        : appState.advertisingRetrying ? retryingColour
        : appState.advertisingMessage !== undefined ? failedColour
        : Scheme.onSurfaceVariant
    readonly property bool troubled: !appState.isAdvertising && appState.advertisingMessage !== undefined
        || appState.firewallMessage !== undefined

    spacing: 4

    Label {
        objectName: "reachableAtText"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: Scheme.textOnSurface
        text: reachability.appState.reachableAt !== "" ? "Reachable at " + reachability.appState.reachableAt
            : "No network address"
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        StatusDot {
            objectName: "advertisingDot"
            size: 8
            color: reachability.stateColour
        }
        Label {
            objectName: "advertisingText"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: reachability.stateColour
            text: reachability.appState.isAdvertising ? "Listening on the local network"
                : reachability.appState.advertisingMessage ?? "Not advertising"
        }
        Button {
            objectName: "retryButton"
            visible: reachability.troubled
            flat: true
            text: "Retry"
            onClicked: reachability.retryRequested()
        }
    }

    Label {
        objectName: "firewallText"
        Layout.fillWidth: true
        visible: reachability.appState.firewallMessage !== undefined
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: reachability.failedColour
        text: reachability.appState.firewallMessage ?? ""
    }
}
