pragma Singleton
import QtQuick

// A light colour scheme derived from one blue seed: the tones keep the seed's hue.
QtObject {
    readonly property color seed: "#2196f3"
    readonly property color primary: Qt.hsla(seed.hslHue, 1.0, 0.33, 1.0)
    readonly property color primaryContainer: Qt.hsla(seed.hslHue, 1.0, 0.91, 1.0)
    readonly property color onPrimaryContainer: Qt.hsla(seed.hslHue, 1.0, 0.11, 1.0)
    readonly property color surface: Qt.hsla(seed.hslHue, 1.0, 0.99, 1.0)
    readonly property color onSurface: Qt.hsla(seed.hslHue, 0.10, 0.11, 1.0)
    readonly property color onSurfaceVariant: Qt.hsla(seed.hslHue, 0.08, 0.29, 1.0)
    readonly property color outlineVariant: Qt.hsla(seed.hslHue, 0.10, 0.79, 1.0)
    // Warnings stand apart from the blue scheme.
    readonly property color warningBackground: "#ffdad6"
    readonly property color warningText: "#410002"

    // The status dots: something is live, or it is not.
    readonly property color active: "#2e7d32"
    readonly property color inactive: "#9e9e9e"
}
