import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The connection card: state, the connect switch, the routing choice, three facts and the
// status strip. It keeps no connection state of its own.
Card {
    id: panel
    objectName: "connectionPanel"
    readonly property ConnectionCard card: Client.connection
    spacing: 16

    RowLayout {
        spacing: 14
        Layout.fillWidth: true
        Rectangle {
            objectName: "statusDot"
            readonly property string status: panel.card.status
            width: 12
            height: 12
            radius: 6
            color: status === "connected" ? Theme.primary
                 : status === "connecting" ? Theme.amber : Theme.grey
            Layout.alignment: Qt.AlignVCenter
            Behavior on color { ColorAnimation { duration: Theme.animationMs } }
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            PlainLabel {
                objectName: "connectionHeadline"
                text: panel.card.headline
                font.pixelSize: 20
                font.bold: true
                color: Theme.textPrimary
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            PlainLabel {
                objectName: "connectionLine"
                text: panel.card.lineText
                font.pixelSize: 13
                color: Theme.textMuted
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
        }
        ToggleSwitch {
            id: connectionSwitch
            objectName: "connectionSwitch"
            checked: panel.card.switchOn
            enabled: panel.card.switchEnabled
            Accessible.name: panel.card.headline
            onToggled: {
                panel.card.toggleConnection()
                // The controller decides; the switch follows its state again.
                connectionSwitch.checked = Qt.binding(() => panel.card.switchOn)
            }
        }
    }

    SegmentedChoice {
        objectName: "routingChoice"
        options: panel.card.routingOptions
        current: panel.card.routingMode
        enabled: panel.card.routingEnabled
        Layout.fillWidth: true
        onChosen: value => panel.card.selectRoutingMode(value)
    }

    RowLayout {
        spacing: 12
        Layout.fillWidth: true
        TechMetric {
            objectName: "lineMetric"
            icon: "hub"
            caption: Client.text.line
            value: panel.card.lineText
            Layout.fillWidth: true
            Layout.preferredWidth: 1
        }
        TechMetric {
            objectName: "routeMetric"
            icon: "tune"
            caption: Client.text.route
            value: panel.card.routeText
            Layout.fillWidth: true
            Layout.preferredWidth: 1
        }
        TechMetric {
            objectName: "connectionMetric"
            icon: "settings_ethernet"
            caption: Client.text.connection
            value: panel.card.connectionModeText
            Layout.fillWidth: true
            Layout.preferredWidth: 1
        }
    }

    Rectangle {
        objectName: "statusStrip"
        Layout.fillWidth: true
        implicitHeight: 44
        radius: 10
        color: panel.card.locked ? Theme.primaryTint : Theme.track
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 12
            SignalBars { Layout.alignment: Qt.AlignVCenter }
            PlainLabel {
                objectName: "statusStripText"
                text: panel.card.statusStripText
                font.pixelSize: 13
                color: Theme.textSecondary
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Icon {
                objectName: "statusLock"
                name: panel.card.locked ? "lock" : "lock_open"
                size: 18
                color: panel.card.locked ? Theme.primary : Theme.textMuted
            }
        }
    }
}
