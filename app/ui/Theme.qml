pragma Singleton
import QtQuick

// Colours, sizes and the icon font of every screen.
QtObject {
    readonly property color primary: "#0F766E"
    readonly property color primaryDark: "#115E59"
    readonly property color primaryTint: Qt.rgba(15 / 255, 118 / 255, 110 / 255, 0.08)
    readonly property color page: "#F6F8FB"
    readonly property color card: "#FFFFFF"
    readonly property color border: "#E3E8EF"
    readonly property color fieldBorder: "#CBD5E1"
    readonly property color track: "#EEF2F6"
    readonly property color textPrimary: "#0F172A"
    readonly property color textSecondary: "#334155"
    readonly property color textMuted: "#64748B"
    readonly property color grey: "#94A3B8"
    readonly property color green: "#15803D"
    readonly property color greenGround: "#F0FDF4"
    readonly property color greenBorder: "#86EFAC"
    readonly property color amber: "#D97706"
    readonly property color amberDark: "#B45309"
    readonly property color amberGround: "#FFFBEB"
    readonly property color amberBorder: "#FCD34D"
    readonly property color orange: "#EA580C"
    readonly property color orangeDark: "#9A3412"
    readonly property color orangeGround: "#FFF7ED"
    readonly property color orangeBorder: "#FDBA74"
    readonly property color red: "#DC2626"
    readonly property color badge: "#DC2626"

    readonly property string iconFont: "Material Icons"
    readonly property int animationMs: 200
    readonly property int cardRadius: 14
    readonly property int contentMaxWidth: 920

    // The colour of a latency badge by its class.
    function toneColor(tone) {
        switch (tone) {
        case "good": return green
        case "fair": return amber
        case "poor":
        case "unavailable": return red
        default: return grey
        }
    }
}
