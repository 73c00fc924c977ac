import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// How the connection is carried: the local proxy or the TUN interface. Never disabled; what a
// change does to a running connection is the controller's business.
Rectangle {
    id: section
    objectName: "connectionModeSection"
    radius: Theme.cardRadius
    color: Theme.card
    border.color: Theme.border
    border.width: 1
    implicitHeight: sectionColumn.implicitHeight + 32

    ColumnLayout {
        id: sectionColumn
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        spacing: 12
        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            Icon { name: "lan"; size: 20; color: Theme.primary }
            PlainLabel {
                text: Client.text.connectionMode
                font.pixelSize: 16
                font.bold: true
                color: Theme.textPrimary
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        SegmentedChoice {
            objectName: "connectionModeChoice"
            dense: true
            implicitHeight: 36
            options: Client.connection.connectionModeOptions
            current: Client.connection.connectionMode
            Layout.fillWidth: true
            onChosen: value => Client.connection.selectConnectionMode(value)
        }
    }
}
