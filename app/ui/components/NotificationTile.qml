import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// One notification: an outline in its level's colour while unread, its text and date, and the
// actions it offers (a link the client would open, marking it read).
Rectangle {
    id: box
    required property string notificationId
    required property string title
    required property string body
    // The outline and icon colour of the notification's level.
    required property color levelColor
    required property bool unread
    required property string chipText
    required property string dateText
    required property bool hasLink
    required property string actionLabel
    required property bool showMarkRead
    required property bool showActionRow

    objectName: "notificationTile_" + box.notificationId
    implicitHeight: tileColumn.implicitHeight + 28
    radius: 12
    color: box.unread ? "#F7FAFF" : "#F8FAFC"
    border.width: 1
    border.color: box.unread ? Qt.rgba(box.levelColor.r, box.levelColor.g, box.levelColor.b, 0.3)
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
                objectName: "notificationIcon_" + box.notificationId
                name: "campaign"
                size: 24
                color: box.levelColor
            }
            PlainLabel {
                objectName: "notificationTitle_" + box.notificationId
                text: box.title
                font.pixelSize: 14
                font.bold: true
                color: Theme.textPrimary
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            StateChip {
                objectName: "notificationChip_" + box.notificationId
                text: box.chipText
            }
        }
        PlainLabel {
            objectName: "notificationBody_" + box.notificationId
            text: box.body
            visible: text.length > 0
            font.pixelSize: 13
            color: Theme.textSecondary
            wrapMode: Text.Wrap
            lineHeight: 1.15
            Layout.fillWidth: true
        }
        PlainLabel {
            objectName: "notificationDate_" + box.notificationId
            text: box.dateText
            font.pixelSize: 12
            color: Theme.textMuted
            Layout.fillWidth: true
        }
        RowLayout {
            objectName: "notificationActions_" + box.notificationId
            visible: box.showActionRow
            spacing: 8
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            TonalButton {
                objectName: "openAction_" + box.notificationId
                visible: box.hasLink
                text: box.actionLabel
                iconName: "open_in_new"
                onClicked: Client.notifications.openAction(box.notificationId)
            }
            LinkButton {
                objectName: "markRead_" + box.notificationId
                visible: box.showMarkRead
                text: Client.text.markRead
                iconName: "mark_email_read"
                onClicked: Client.notifications.markRead(box.notificationId)
            }
        }
    }
}
