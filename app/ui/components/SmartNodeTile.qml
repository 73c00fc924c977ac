import QtQuick
import Nimbo.Ui

// The automatic choice of the best node.
NodeActionTile {
    id: smartTile
    readonly property NodeSelector selector: Client.nodeSelector
    objectName: "smartNodeTile"
    title: smartTile.selector.smartTitle
    subtitle: smartTile.selector.smartSubtitle
    iconName: smartTile.selector.smartIconName
    selected: smartTile.selector.smartSelected
    latencyText: smartTile.selector.smartLatencyText
    latencyTone: smartTile.selector.smartLatencyTone
    onClicked: smartTile.selector.selectSmartNode()
}
