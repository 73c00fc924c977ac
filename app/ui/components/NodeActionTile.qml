import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The common row of the smart choice and of every node: badge, title with latency, subtitle
// and the selection mark. Rows stay usable while connecting.
AbstractButton {
    id: tile
    property string title
    property string subtitle
    property string iconName
    property bool selected: false
    property string latencyText
    property string latencyTone: "testing"
    property bool showsLatency: true
    // With a region code the badge shows its flag instead of the icon.
    property string regionCode

    implicitHeight: Math.max(68, tile.implicitContentHeight + 24)
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: tile.title + ", " + tile.subtitle
    Accessible.checked: tile.selected

    background: Rectangle {
        radius: 12
        color: tile.selected ? Theme.primaryTint : (tile.hovered ? Theme.page : Theme.card)
        border.width: 1
        border.color: tile.selected ? Theme.primary : Theme.border
        Behavior on color { ColorAnimation { duration: Theme.animationMs } }
    }

    contentItem: NodeTileContent {
        title: tile.title
        subtitle: tile.subtitle
        iconName: tile.iconName
        selected: tile.selected
        latencyText: tile.latencyText
        latencyTone: tile.latencyTone
        showsLatency: tile.showsLatency
        regionCode: tile.regionCode
    }
}
