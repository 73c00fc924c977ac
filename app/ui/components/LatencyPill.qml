import QtQuick
import QtQuick.Controls
import Nimbo.Ui

// The latency badge: text in the class colour on the same colour at 8 %.
Rectangle {
    id: pill
    property string text
    // "testing", "unavailable", "good", "fair" or "poor".
    property string tone: "testing"
    readonly property color toneColor: Theme.toneColor(pill.tone)

    implicitWidth: pillLabel.implicitWidth + 16
    implicitHeight: 22
    radius: height / 2
    color: Qt.rgba(pill.toneColor.r, pill.toneColor.g, pill.toneColor.b, 0.08)
    Accessible.role: Accessible.StaticText
    Accessible.name: pill.text

    PlainLabel {
        id: pillLabel
        anchors.centerIn: parent
        text: pill.text
        color: pill.toneColor
        font.pixelSize: 12
        font.weight: Font.Bold
    }
}
