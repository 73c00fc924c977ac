import QtQuick
import QtQuick.Controls
import Nimbo.Ui

// An on/off switch drawn by hand (the style's handle relies on an elevation effect that the
// software renderer does not draw).
Switch {
    id: control
    padding: 0
    spacing: 0
    implicitWidth: 52
    implicitHeight: 30

    indicator: Rectangle {
        implicitWidth: 52
        implicitHeight: 30
        x: control.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        radius: height / 2
        opacity: control.enabled ? 1 : 0.45
        color: control.checked ? Theme.primary : "#CBD5E1"
        Behavior on color { ColorAnimation { duration: Theme.animationMs } }

        Rectangle {
            width: 24
            height: 24
            radius: 12
            y: 3
            x: control.checked ? parent.width - width - 3 : 3
            color: "white"
            border.color: Qt.rgba(0, 0, 0, 0.08)
            Behavior on x { NumberAnimation { duration: Theme.animationMs; easing.type: Easing.OutCubic } }
        }
    }
    contentItem: Item {}
}
