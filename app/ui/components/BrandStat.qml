import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

Rectangle {
    id: stat
    property string icon
    property string caption
    property string value

    implicitHeight: statColumn.implicitHeight + 28
    radius: 12
    color: Theme.page
    border.color: Theme.border
    border.width: 1

    ColumnLayout {
        id: statColumn
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 14
        spacing: 6
        Icon { name: stat.icon; size: 24; color: Theme.primary }
        PlainLabel {
            text: stat.caption
            font.pixelSize: 12
            color: Theme.textMuted
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        PlainLabel {
            text: stat.value
            font.pixelSize: 16
            font.bold: true
            color: Theme.textPrimary
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }
}
