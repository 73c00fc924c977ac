import QtQuick
import QtQuick.Controls
import Nimbo.Ui

// One half of the login / register switch: raised on white while its mode is shown.
AbstractButton {
    id: button
    property string iconName
    property bool current: false

    implicitHeight: 38
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: button.text
    Accessible.checked: button.current

    background: Rectangle {
        radius: 9
        color: button.current ? Theme.card : "transparent"
        border.color: button.current ? Theme.border : "transparent"
        border.width: 1
        Behavior on color { ColorAnimation { duration: Theme.animationMs } }
        Rectangle {
            visible: button.current
            anchors.fill: parent
            anchors.topMargin: 2
            z: -1
            radius: parent.radius
            color: Qt.rgba(15 / 255, 23 / 255, 42 / 255, 0.06)
        }
    }
    contentItem: CenteredRow {
        spacing: 8
        Icon {
            name: button.iconName
            size: 18
            color: button.current ? Theme.primary : Theme.grey
            anchors.verticalCenter: parent.verticalCenter
        }
        PlainLabel {
            text: button.text
            font.pixelSize: 14
            font.weight: button.current ? Font.Bold : Font.Normal
            color: button.current ? Theme.textPrimary : Theme.textMuted
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
