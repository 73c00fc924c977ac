import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The dashboard's four destinations; the bell carries the unread count while it is above 0.
Rectangle {
    id: bar
    property int currentIndex: 0
    signal selected(int index)

    implicitHeight: 72
    color: Theme.card
    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: Theme.border
    }

    RowLayout {
        anchors.fill: parent
        anchors.topMargin: 1
        spacing: 0
        Repeater {
            model: [
                { name: "navConnect", icon: "toggle_on", label: Client.text.connectTab },
                { name: "navAccount", icon: "account_circle", label: Client.text.accountTab },
                { name: "navNotifications", icon: "notifications", label: Client.text.notificationsTab },
                { name: "navSettings", icon: "settings", label: Client.text.settingsTab }
            ]
            // Reads ids of this file, which the linter of Qt 6.4 cannot follow into a component
            // (bound components, which would let it, come with Qt 6.5).
            // qmllint disable unqualified
            delegate: AbstractButton {
                id: destination
                required property var modelData
                required property int index
                readonly property bool current: destination.index === bar.currentIndex
                objectName: destination.modelData.name
                text: destination.modelData.label
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.PageTab
                Accessible.name: destination.text
                Accessible.checked: destination.current
                Layout.fillWidth: true
                Layout.fillHeight: true
                onClicked: bar.selected(destination.index)

                background: Item {}
                contentItem: Item {
                    Column {
                        anchors.centerIn: parent
                        spacing: 4
                        Rectangle {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 60
                            height: 30
                            radius: 15
                            color: destination.current ? Theme.primaryTint : "transparent"
                            Behavior on color { ColorAnimation { duration: Theme.animationMs } }
                            Icon {
                                anchors.centerIn: parent
                                name: destination.modelData.icon
                                size: 24
                                color: destination.current ? Theme.primary : Theme.textMuted
                            }
                            // The unread count on the notifications destination, made only
                            // while there is something unread.
                            Loader {
                                active: destination.index === 2 && Client.notifications.unreadCount > 0
                                x: parent.width / 2 + 4
                                y: -2
                                sourceComponent: UnreadBadge {}
                            }
                        }
                        PlainLabel {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: destination.text
                            font.pixelSize: 12
                            font.weight: destination.current ? Font.Bold : Font.Normal
                            color: destination.current ? Theme.primary : Theme.textMuted
                        }
                    }
                }
            }
            // qmllint enable unqualified
        }
    }
}
