import QtQuick
import QtQuick.Layouts
import Nimbo.Ui

AppPage {
    objectName: "notificationsTab"
    name: "notifications"

    NotificationsPanel { Layout.fillWidth: true }
}
