import QtQuick
import QtQuick.Controls
import Nimbo.Ui

Rectangle {
    id: chip
    property string text

    implicitWidth: chipLabel.implicitWidth + 20
    implicitHeight: chipLabel.implicitHeight + 6
    radius: height / 2
    color: Theme.greenGround
    border.color: Theme.greenBorder
    border.width: 1

    PlainLabel {
        id: chipLabel
        anchors.centerIn: parent
        text: chip.text
        color: Theme.green
        font.pixelSize: 12
        font.weight: Font.Bold
    }
}
