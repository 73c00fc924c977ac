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
    // How many of the pages behind the Connect tab have been made.
    property int pagesMade: 0

    // The screen is made before it is in a window, so it follows the window it lands in and
    // starts making the other pages once that window has shown a frame with this screen.
    Connections {
        target: dashboard.Window.window
        enabled: dashboard.pagesMade === 0 && !pageTimer.running
        function onFrameSwapped() { pageTimer.start() }
    }
    Timer {
        id: pageTimer
        interval: 0
        onTriggered: {
            dashboard.pagesMade += 1
            if (dashboard.pagesMade < 3) pageTimer.start()
        }
    }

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
            // The other pages (and their types) are loaded after the dashboard's first frame, one
            // per turn of the event loop, or at once when the user opens one first; once made
            // they stay.
            Loader {
                active: dashboard.pagesMade > 0 || dashboard.currentTab === 1
                source: "AccountTab.qml"
            }
            Loader {
                active: dashboard.pagesMade > 1 || dashboard.currentTab === 2
                source: "NotificationsTab.qml"
            }
            Loader {
                active: dashboard.pagesMade > 2 || dashboard.currentTab === 3
                source: "SettingsTab.qml"
            }
        }

        NavigationBar {
            objectName: "navigationBar"
            currentIndex: dashboard.currentTab
            Layout.fillWidth: true
            onSelected: index => dashboard.currentTab = index
        }
    }
}
