import QtQuick
import QtQuick.Controls
import Nimbo.Ui

// A flat text button with a leading icon.
AbstractButton {
    id: button
    property string iconName

    implicitHeight: 36
    implicitWidth: button.implicitContentWidth + 20
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: button.text

    background: Rectangle {
        radius: 8
        color: button.hovered && button.enabled ? Theme.primaryTint : "transparent"
    }
    contentItem: CenteredRow {
        spacing: 6
        Icon {
            name: button.iconName
            size: 18
            color: button.enabled ? Theme.primary : Theme.grey
            anchors.verticalCenter: parent.verticalCenter
        }
        PlainLabel {
            text: button.text
            font.pixelSize: 13
            color: button.enabled ? Theme.primary : Theme.grey
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
