import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

RowLayout {
    id: tile
    property string icon
    property string title
    property string subtitle

    spacing: 14
    Icon { name: tile.icon; size: 24; color: Theme.primary; Layout.alignment: Qt.AlignTop }
    ColumnLayout {
        spacing: 2
        Layout.fillWidth: true
        PlainLabel {
            text: tile.title
            font.bold: true
            font.pixelSize: 14
            color: Theme.textPrimary
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        PlainLabel {
            objectName: tile.objectName.length > 0 ? tile.objectName + "Subtitle" : ""
            text: tile.subtitle
            font.pixelSize: 13
            color: Theme.textMuted
            elide: Text.ElideRight
            visible: text.length > 0
            Layout.fillWidth: true
        }
    }
}
