import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// One notification: an outline in its level's colour while unread, its text and date, and the
// actions it offers (a link the client would open, marking it read).
Rectangle {
    id: box
    property var tile: ({})
    readonly property color levelColor: box.tile.color || "#2563EB"

    objectName: "notificationTile_" + box.tile.id
    implicitHeight: tileColumn.implicitHeight + 28
    radius: 12
    color: box.tile.unread ? "#F7FAFF" : "#F8FAFC"
    border.width: 1
    border.color: box.tile.unread ? Qt.rgba(box.levelColor.r, box.levelColor.g, box.levelColor.b, 0.3)
                                  : Theme.border

    ColumnLayout {
        id: tileColumn
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 14
        spacing: 8

        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            Icon {
                objectName: "notificationIcon_" + box.tile.id
                name: "campaign"
                size: 24
                color: box.levelColor
            }
            PlainLabel {
                objectName: "notificationTitle_" + box.tile.id
                text: box.tile.title
                font.pixelSize: 14
                font.bold: true
                color: Theme.textPrimary
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            StateChip {
                objectName: "notificationChip_" + box.tile.id
                text: box.tile.chipText
            }
        }
        PlainLabel {
            objectName: "notificationBody_" + box.tile.id
            text: box.tile.body
            visible: text.length > 0
            font.pixelSize: 13
            color: Theme.textSecondary
            wrapMode: Text.Wrap
            lineHeight: 1.15
            Layout.fillWidth: true
        }
        PlainLabel {
            objectName: "notificationDate_" + box.tile.id
            text: box.tile.dateText
            font.pixelSize: 12
            color: Theme.textMuted
            Layout.fillWidth: true
        }
        RowLayout {
            objectName: "notificationActions_" + box.tile.id
            visible: box.tile.showActionRow === true
            spacing: 8
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            TonalButton {
                objectName: "openAction_" + box.tile.id
                visible: box.tile.hasLink === true
                text: box.tile.actionLabel
                iconName: "open_in_new"
                onClicked: Client.openNotificationAction(box.tile.id)
            }
            LinkButton {
                objectName: "markRead_" + box.tile.id
                visible: box.tile.showMarkRead === true
                text: Client.text.markRead
                iconName: "mark_email_read"
                onClicked: Client.markNotificationRead(box.tile.id)
            }
        }
    }
}
