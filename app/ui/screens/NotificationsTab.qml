import QtQuick
import QtQuick.Layouts
import Nimbo.Ui

// The notification centre comes with the notifications work; the count is already live.
AppPage {
    objectName: "notificationsTab"
    name: "notifications"

    Card {
        Layout.fillWidth: true
        SectionTitle {
            icon: "notifications"
            title: Client.text.notificationCenter
            trailing: Client.unreadCount > 0 ? "" + Client.unreadCount : Client.text.allRead
            Layout.fillWidth: true
        }
    }
}
