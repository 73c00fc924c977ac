import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

RowLayout {
    id: title
    property string icon
    property string title
    property string trailing

    spacing: 10
    Icon { name: title.icon; size: 20; color: Theme.primary }
    PlainLabel {
        objectName: title.objectName.length > 0 ? title.objectName + "Title" : ""
        text: title.title
        font.bold: true
        font.pixelSize: 16
        color: Theme.textPrimary
        elide: Text.ElideRight
        Layout.fillWidth: true
    }
    PlainLabel {
        objectName: title.objectName.length > 0 ? title.objectName + "Trailing" : ""
        text: title.trailing
        font.pixelSize: 12
        color: Theme.textMuted
        visible: text.length > 0
    }
}
