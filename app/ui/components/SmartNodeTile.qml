import QtQuick
import Nimbo.Ui

// The automatic choice of the best node.
NodeActionTile {
    id: smartTile
    property var tileData: ({})
    objectName: "smartNodeTile"
    title: smartTile.tileData.title || ""
    subtitle: smartTile.tileData.subtitle || ""
    iconName: smartTile.tileData.icon || "flare"
    selected: smartTile.tileData.selected === true
    latencyText: smartTile.tileData.latencyText || ""
    latencyTone: smartTile.tileData.latencyTone || "testing"
    onClicked: Client.selectSmartNode()
}
