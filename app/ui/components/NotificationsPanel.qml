import QtQuick
import QtQuick.Layouts
import Nimbo.Ui

// The service's notifications for the signed-in user, newest as the service orders them.
Card {
    id: panel
    objectName: "notificationsPanel"
    readonly property NotificationCenter view: Client.notifications
    spacing: 12

    SectionTitle {
        objectName: "notificationsSection"
        icon: "notifications"
        title: Client.text.notificationCenter
        trailing: panel.view.trailing
        Layout.fillWidth: true
    }

    EmptyState {
        objectName: "notificationsEmpty"
        visible: panel.view.empty
        text: Client.text.noNotifications
        Layout.fillWidth: true
    }

    Repeater {
        model: panel.view.items
        delegate: NotificationTile {
            Layout.fillWidth: true
        }
    }
}
