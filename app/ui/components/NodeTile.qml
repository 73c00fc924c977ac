import QtQuick
import Nimbo.Ui

NodeActionTile {
    id: nodeTile
    property var tileData: ({})
    objectName: "nodeTile_" + (nodeTile.tileData.tag || "")
    title: nodeTile.tileData.title || ""
    subtitle: nodeTile.tileData.subtitle || ""
    iconName: nodeTile.tileData.icon || "router"
    selected: nodeTile.tileData.selected === true
    latencyText: nodeTile.tileData.latencyText || ""
    latencyTone: nodeTile.tileData.latencyTone || "testing"
    regionCode: nodeTile.tileData.regionCode || ""
    onClicked: Client.selectNode(nodeTile.tileData.tag)
}
