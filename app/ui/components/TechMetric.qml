import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

Rectangle {
    id: metric
    property string icon
    property string caption
    property string value

    implicitHeight: metricColumn.implicitHeight + 24
    radius: 10
    color: Theme.page
    border.color: Theme.border
    border.width: 1
    Accessible.role: Accessible.StaticText
    Accessible.name: metric.caption + ": " + metric.value

    ColumnLayout {
        id: metricColumn
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 4
        RowLayout {
            spacing: 6
            Layout.fillWidth: true
            Icon { name: metric.icon; size: 18; color: Theme.primary }
            PlainLabel {
                text: metric.caption
                font.pixelSize: 12
                color: Theme.textMuted
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        PlainLabel {
            objectName: metric.objectName.length > 0 ? metric.objectName + "Value" : ""
            text: metric.value
            font.pixelSize: 14
            font.bold: true
            color: Theme.textPrimary
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
        }
    }
}
