import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Nimbo.Ui

// The filled teal button. Drawn by hand rather than by the style's elevation effect, so it
// looks the same on every renderer, the software one included.
AbstractButton {
    id: button
    property string iconName
    // Shows a small spinner in place of the icon.
    property bool working: false

    implicitHeight: 44
    implicitWidth: button.implicitContentWidth + 36
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: button.text

    background: Rectangle {
        radius: 10
        color: !button.enabled ? Qt.rgba(15 / 255, 118 / 255, 110 / 255, 0.45)
             : button.pressed ? Theme.primaryDark
             : button.hovered ? "#0D6B64" : Theme.primary
        border.width: button.visualFocus ? 2 : 0
        border.color: Theme.primaryDark
        Behavior on color { ColorAnimation { duration: 120 } }
    }
    contentItem: CenteredRow {
        spacing: 10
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
                color: "white"
            }
            BusyIndicator {
                objectName: button.objectName.length > 0 ? button.objectName + "Spinner" : ""
                anchors.centerIn: parent
                visible: button.working
                running: visible
                width: 16
                height: 16
                padding: 0
                Material.accent: "white"
            }
        }
        PlainLabel {
            text: button.text
            font.pixelSize: 14
            font.weight: Font.Bold
            color: "white"
            elide: Text.ElideRight
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
