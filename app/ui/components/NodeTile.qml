import QtQuick
import Nimbo.Ui

// One row of the manual node list, filled from the row of Client.nodeSelector.nodes.
NodeActionTile {
    id: nodeTile
    required property string tag
    required title
    required subtitle
    required iconName
    required selected
    required latencyText
    required latencyTone
    required regionCode
    objectName: "nodeTile_" + nodeTile.tag
    onClicked: Client.nodeSelector.selectNode(nodeTile.tag)
}
