import QtQuick
import QtQuick.Controls
import Nimbo.Ui

// A round icon-only button with a tooltip; `tonal` gives it a pale teal ground.
AbstractButton {
    id: button
    property string iconName
    property string tooltip
    property color iconColor: Theme.textSecondary
    property bool tonal: false

    implicitWidth: 36
    implicitHeight: 36
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: button.tooltip
    ToolTip.visible: button.hovered && button.tooltip.length > 0
    ToolTip.text: button.tooltip
    ToolTip.delay: 400

    background: Rectangle {
        radius: width / 2
        color: button.tonal ? (button.hovered && button.enabled
                                   ? Qt.rgba(15 / 255, 118 / 255, 110 / 255, 0.18)
                                   : Qt.rgba(15 / 255, 118 / 255, 110 / 255, 0.12))
                            : (button.hovered && button.enabled ? Theme.track : "transparent")
        border.width: button.visualFocus ? 2 : 0
        border.color: Theme.primary
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: button.iconName
            size: 20
            color: !button.enabled ? Theme.grey : button.tonal ? Theme.primaryDark : button.iconColor
        }
    }
}
