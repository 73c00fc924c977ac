import QtQuick
import Nimbo.Ui

// A Material Icons glyph by its ligature name.
Text {
    id: icon
    property string name
    property real size: 20

    text: icon.name
    textFormat: Text.PlainText
    font.family: Theme.iconFont
    font.pixelSize: icon.size
    color: Theme.textSecondary
    width: icon.size
    height: icon.size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
