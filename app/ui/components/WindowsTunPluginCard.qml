import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The tunnel service card of the TUN mode: the service's state, and installing or repairing it
// (which may ask for administrator rights). Made when the mode is chosen and dropped when it is
// left, so every card asks for the status afresh; its texts are Chinese in both languages.
Card {
    id: card
    objectName: "tunnelCard"
    spacing: 12

    TunnelPluginState {
        id: plugin
        objectName: "tunnelPluginState"
    }

    readonly property color statusColor: plugin.statusTone === "running" ? Theme.primary
                                       : plugin.statusTone === "stopped" ? Theme.amber
                                       : plugin.statusTone === "missing" ? Theme.red : Theme.grey

    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        Icon { name: "extension"; size: 20; color: Theme.primary }
        PlainLabel {
            text: Client.text.tunnelServiceTitle
            font.pixelSize: 16
            font.bold: true
            color: Theme.textPrimary
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Icon {
            objectName: "tunnelStatusIcon"
            name: plugin.statusIcon
            size: 18
            color: card.statusColor
        }
        PlainLabel {
            objectName: "tunnelStatusText"
            text: plugin.statusText
            font.pixelSize: 13
            font.weight: Font.Bold
            color: card.statusColor
        }
    }
    PlainLabel {
        text: Client.text.tunnelServiceIntro
        font.pixelSize: 12
        color: Theme.textMuted
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        OutlinedButton {
            objectName: "tunnelInstallButton"
            text: plugin.installLabel
            iconName: plugin.installIcon
            working: plugin.busy
            enabled: !plugin.busy
            Layout.fillWidth: true
            onClicked: plugin.install()
        }
        IconButton {
            objectName: "tunnelRefreshButton"
            iconName: "refresh"
            tooltip: Client.text.refreshStatus
            enabled: !plugin.busy
            implicitWidth: 42
            implicitHeight: 42
            onClicked: plugin.refresh()
        }
    }
}
