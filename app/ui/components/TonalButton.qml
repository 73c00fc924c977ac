import QtQuick
import QtQuick.Controls
import Nimbo.Ui

// A filled button in a pale tint of the primary colour, for actions next to content.
AbstractButton {
    id: button
    property string iconName

    implicitHeight: 36
    implicitWidth: button.implicitContentWidth + 28
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: button.text

    background: Rectangle {
        radius: 9
        color: button.pressed ? Qt.rgba(15 / 255, 118 / 255, 110 / 255, 0.22)
             : button.hovered ? Qt.rgba(15 / 255, 118 / 255, 110 / 255, 0.17)
             : Qt.rgba(15 / 255, 118 / 255, 110 / 255, 0.12)
        border.width: button.visualFocus ? 2 : 0
        border.color: Theme.primary
    }
    contentItem: CenteredRow {
        spacing: 6
        Icon {
            visible: button.iconName.length > 0
            name: button.iconName
            size: 18
            color: Theme.primaryDark
            anchors.verticalCenter: parent.verticalCenter
        }
        PlainLabel {
            text: button.text
            font.pixelSize: 13
            font.weight: Font.Bold
            color: Theme.primaryDark
            elide: Text.ElideRight
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
