pragma Singleton
import QtQuick

// A colour scheme derived from one blue seed, light or dark as the system's palette is: the
// tones keep the seed's hue. Every text colour meets a contrast of 4.5:1 on its background.
QtObject {
    readonly property SystemPalette system: SystemPalette {}
    readonly property bool dark: system.window.hslLightness < 0.5

    readonly property color seed: "#2196f3"
    readonly property real hue: seed.hslHue
    readonly property color primary: Qt.hsla(hue, 1.0, dark ? 0.80 : 0.33, 1.0)
    readonly property color textOnPrimary: Qt.hsla(hue, 1.0, dark ? 0.20 : 1.0, 1.0)
    readonly property color primaryContainer: Qt.hsla(hue, 1.0, dark ? 0.25 : 0.91, 1.0)
    readonly property color textOnPrimaryContainer: Qt.hsla(hue, 1.0, dark ? 0.92 : 0.11, 1.0)
    readonly property color surface: Qt.hsla(hue, dark ? 0.10 : 1.0, dark ? 0.08 : 0.99, 1.0)
    readonly property color textOnSurface: Qt.hsla(hue, 0.10, dark ? 0.90 : 0.11, 1.0)
    readonly property color onSurfaceVariant: Qt.hsla(hue, 0.08, dark ? 0.78 : 0.29, 1.0)
    readonly property color outlineVariant: Qt.hsla(hue, 0.10, dark ? 0.30 : 0.79, 1.0)
    // Warnings stand apart from the blue scheme.
    readonly property color warningBackground: dark ? "#93000a" : "#ffdad6"
    readonly property color warningText: dark ? "#ffdad6" : "#410002"

    // The status dots: something is live, or it is not.
    readonly property color active: "#2e7d32"
    readonly property color inactive: "#9e9e9e"
}
