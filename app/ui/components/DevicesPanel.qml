import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The devices bound to the account; a bound one can be revoked (the controller asks first), any
// other shows when it was last seen.
Card {
    id: panel
    objectName: "devicesPanel"
    readonly property DeviceList view: Client.devices
    spacing: 12

    SectionTitle {
        objectName: "devicesSection"
        icon: "devices"
        title: Client.text.boundDevices
        trailing: panel.view.trailing
        Layout.fillWidth: true
    }

    EmptyState {
        objectName: "devicesEmpty"
        visible: panel.view.empty
        text: Client.text.noDevices
        Layout.fillWidth: true
    }

    Repeater {
        model: panel.view.rows
        delegate: Rectangle {
            id: row
            required property string deviceId
            required property string title
            required property string subtitle
            required property bool active
            required property string lastSeen
            objectName: "deviceRow_" + row.deviceId
            Layout.fillWidth: true
            implicitHeight: Math.max(60, rowLayout.implicitHeight + 20)
            radius: 12
            color: Theme.page
            border.color: Theme.border
            border.width: 1

            RowLayout {
                id: rowLayout
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.leftMargin: 14
                anchors.rightMargin: 10
                spacing: 12
                Icon {
                    objectName: "deviceIcon_" + row.deviceId
                    name: row.active ? "check_circle" : "remove_circle_outline"
                    size: 24
                    color: row.active ? Theme.green : Theme.grey
                }
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    PlainLabel {
                        objectName: "deviceTitle_" + row.deviceId
                        text: row.title
                        font.pixelSize: 14
                        font.bold: true
                        color: Theme.textPrimary
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    PlainLabel {
                        objectName: "deviceSubtitle_" + row.deviceId
                        text: row.subtitle
                        font.pixelSize: 12
                        color: Theme.textMuted
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
                IconButton {
                    objectName: "revokeButton_" + row.deviceId
                    visible: row.active
                    // One revocation at a time: the controller is busy while one runs.
                    enabled: !Client.busy
                    iconName: "link_off"
                    tooltip: Client.text.revokeDevice
                    iconColor: Theme.red
                    onClicked: Client.devices.revoke(row.deviceId)
                }
                PlainLabel {
                    objectName: "deviceLastSeen_" + row.deviceId
                    visible: !row.active
                    text: row.lastSeen
                    font.pixelSize: 12
                    color: Theme.textMuted
                    Layout.rightMargin: 4
                }
            }
        }
    }
}
