import QtQuick

// Whether any phone is connected, and which.
ValueRow {
    id: tile

    property var connectedDevices: []

    title: "Connection"
    titleName: "connectionTitle"
    valueName: "connectionText"
    value: connectedDevices.length === 0 ? "No devices connected" : connectedDevices.join(", ")

    StatusDot {
        objectName: "connectionDot"
        active: tile.connectedDevices.length > 0
    }
}
