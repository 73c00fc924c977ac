import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// A label in a fixed column and a value the user can select and copy (at most two lines).
RowLayout {
    id: row
    property string label
    property string value

    spacing: 12
    PlainLabel {
        text: row.label
        color: Theme.textMuted
        font.pixelSize: 13
        elide: Text.ElideRight
        Layout.preferredWidth: 72
        Layout.alignment: Qt.AlignTop
    }
    TextEdit {
        objectName: row.objectName.length > 0 ? row.objectName + "Value" : ""
        text: row.value
        readOnly: true
        textFormat: TextEdit.PlainText
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font.pixelSize: 13
        font.weight: Font.Bold
        color: Theme.textPrimary
        selectionColor: Theme.primary
        clip: true
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight, 2 * (font.pixelSize * 1.5))
        Accessible.role: Accessible.StaticText
        Accessible.name: row.label
    }
}
