import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The signed-in frame: the refresh action, the four tab pages (all kept alive, so each keeps
// its scroll position) and the bottom navigation.
Item {
    id: dashboard
    objectName: "dashboardScreen"
    property int currentTab: 0

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "appBar"
            Layout.fillWidth: true
            implicitHeight: 56
            color: Theme.page
            ToolButton {
                id: refreshButton
                objectName: "refreshButton"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                enabled: !Client.busy
                Accessible.name: Client.text.refresh
                ToolTip.visible: refreshButton.hovered
                ToolTip.text: Client.text.refresh
                ToolTip.delay: 400
                onClicked: Client.refresh()
                contentItem: Icon {
                    name: "refresh"
                    size: 24
                    color: refreshButton.enabled ? Theme.textPrimary : Theme.grey
                }
            }
        }

        StackLayout {
            objectName: "tabPages"
            currentIndex: dashboard.currentTab
            Layout.fillWidth: true
            Layout.fillHeight: true
            ConnectTab {}
            AccountTab {}
            NotificationsTab {}
            SettingsTab {}
        }

        NavigationBar {
            objectName: "navigationBar"
            currentIndex: dashboard.currentTab
            Layout.fillWidth: true
            onSelected: index => dashboard.currentTab = index
        }
    }
}
