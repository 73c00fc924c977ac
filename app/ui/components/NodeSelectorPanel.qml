import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The node selector: the smart choice, and on request every node for a manual choice.
Card {
    id: panel
    objectName: "nodeSelectorPanel"
    readonly property NodeSelector selector: Client.nodeSelector
    // Opens by itself in manual mode, and again with every change of the client's state while
    // the mode is manual; in smart mode the user's choice stays.
    property bool showManualNodes: false
    spacing: 12

    Component.onCompleted: panel.showManualNodes = panel.selector.mode === "manual"

    Connections {
        target: Client
        function onChanged() {
            if (panel.selector.mode === "manual")
                panel.showManualNodes = true
        }
    }

    SectionTitle {
        objectName: "nodesSection"
        icon: "public"
        title: Client.text.nodes
        trailing: panel.selector.trailing
        Layout.fillWidth: true
    }

    EmptyState {
        objectName: "nodeEmpty"
        visible: panel.selector.empty
        text: Client.text.nodeEmpty
        Layout.fillWidth: true
    }

    SmartNodeTile {
        visible: !panel.selector.empty
        Layout.fillWidth: true
    }

    Button {
        id: manualToggle
        objectName: "manualToggle"
        visible: !panel.selector.empty
        flat: true
        text: panel.showManualNodes ? panel.selector.hideManualText : panel.selector.showManualText
        Accessible.name: manualToggle.text
        Layout.fillWidth: true
        implicitHeight: 44
        onClicked: panel.showManualNodes = !panel.showManualNodes
        background: Rectangle {
            radius: 10
            color: manualToggle.hovered ? Theme.primaryTint : "transparent"
            border.color: Theme.fieldBorder
            border.width: 1
        }
        contentItem: CenteredRow {
            // As wide as the control makes it, not as its row.
            implicitWidth: 0
            spacing: 8
            Icon {
                name: panel.showManualNodes ? "expand_less" : "tune"
                size: 18
                color: Theme.primary
                anchors.verticalCenter: parent.verticalCenter
            }
            PlainLabel {
                text: manualToggle.text
                font.pixelSize: 13
                color: Theme.primary
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    // The rows are made only while the list is open, and in the background, so that a long
    // list never holds up a frame.
    Loader {
        objectName: "manualNodeList"
        active: !panel.selector.empty && panel.showManualNodes
        visible: active
        asynchronous: true
        Layout.fillWidth: true
        sourceComponent: ColumnLayout {
            spacing: 8
            PlainLabel {
                text: Client.text.manualNodes
                font.pixelSize: 13
                font.weight: Font.Bold
                color: Theme.textSecondary
                Layout.topMargin: 4
            }
            Repeater {
                model: Client.nodeSelector.nodes
                delegate: NodeTile {
                    Layout.fillWidth: true
                }
            }
        }
    }
}
