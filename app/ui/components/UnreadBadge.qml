import QtQuick
import Nimbo.Ui

// The unread count on the notifications destination of the navigation bar.
Rectangle {
    id: badge
    objectName: "unreadBadge"
    readonly property string count: String(Client.notifications.unreadCount)
    width: Math.max(18, badgeLabel.implicitWidth + 10)
    height: 18
    radius: 9
    color: Theme.badge
    PlainLabel {
        id: badgeLabel
        anchors.centerIn: parent
        text: badge.count
        color: "white"
        font.pixelSize: 11
        font.bold: true
    }
}
