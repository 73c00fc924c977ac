import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Nimbo.Ui

// The outlined teal button: a light border, teal text and a leading icon.
AbstractButton {
    id: button
    property string iconName
    // Shows a small spinner in place of the icon.
    property bool working: false

    implicitHeight: 42
    implicitWidth: button.implicitContentWidth + 32
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: button.text

    background: Rectangle {
        radius: 10
        color: button.pressed && button.enabled ? Qt.rgba(15 / 255, 118 / 255, 110 / 255, 0.14)
             : button.hovered && button.enabled ? Theme.primaryTint : Theme.card
        border.width: button.visualFocus ? 2 : 1
        border.color: button.visualFocus ? Theme.primary : Theme.fieldBorder
    }
    contentItem: CenteredRow {
        spacing: 8
        Item {
            visible: button.iconName.length > 0 || button.working
            width: 18
            height: 18
            anchors.verticalCenter: parent.verticalCenter
            Icon {
                anchors.centerIn: parent
                visible: !button.working
                name: button.iconName
                size: 18
                color: button.enabled ? Theme.primary : Theme.grey
            }
            BusyIndicator {
                objectName: button.objectName.length > 0 ? button.objectName + "Spinner" : ""
                anchors.centerIn: parent
                visible: button.working
                running: visible
                width: 16
                height: 16
                padding: 0
                Material.accent: Theme.primary
            }
        }
        PlainLabel {
            text: button.text
            font.pixelSize: 14
            font.weight: Font.Bold
            color: button.enabled ? Theme.primary : Theme.grey
            elide: Text.ElideRight
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
