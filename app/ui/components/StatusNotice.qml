import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The controller's status message on a pale amber ground.
Rectangle {
    id: notice
    property string message

    radius: 10
    color: Theme.amberGround
    border.color: Theme.amberBorder
    border.width: 1
    implicitHeight: row.implicitHeight + 24
    Accessible.role: Accessible.AlertMessage
    Accessible.name: notice.message

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 10
        Icon {
            name: "info"
            size: 20
            color: Theme.amber
            Layout.alignment: Qt.AlignTop
        }
        Label {
            objectName: notice.objectName.length > 0 ? notice.objectName + "Text" : ""
            text: notice.message
            color: Theme.amberDark
            font.pixelSize: 13
            wrapMode: Text.Wrap
            maximumLineCount: 6
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }
}
