import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The common row of the smart choice and of every node: badge, title with latency, subtitle
// and the selection mark. Rows stay usable while connecting.
AbstractButton {
    id: tile
    property string title
    property string subtitle
    property string iconName
    property bool selected: false
    property string latencyText
    property string latencyTone: "testing"
    property bool showsLatency: true
    // With a region code the badge shows its flag instead of the icon.
    property string regionCode

    implicitHeight: Math.max(68, tileRow.implicitHeight + 24)
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: tile.title + ", " + tile.subtitle
    Accessible.checked: tile.selected

    background: Rectangle {
        radius: 12
        color: tile.selected ? Theme.primaryTint : (tile.hovered ? Theme.page : Theme.card)
        border.width: 1
        border.color: tile.selected ? Theme.primary : Theme.border
        Behavior on color { ColorAnimation { duration: Theme.animationMs } }
    }

    contentItem: Item {
        RowLayout {
            id: tileRow
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 14

            Rectangle {
                objectName: "tileBadge"
                width: 36
                height: 36
                radius: 18
                color: tile.selected ? Theme.card : Theme.track
                CountryFlagIcon {
                    anchors.centerIn: parent
                    visible: tile.regionCode.length > 0
                    regionCode: tile.regionCode
                    label: tile.subtitle
                    flagWidth: 24
                }
                Icon {
                    objectName: "tileIcon"
                    anchors.centerIn: parent
                    visible: tile.regionCode.length === 0
                    name: tile.iconName
                    size: 20
                    color: tile.selected ? Theme.primary : Theme.textSecondary
                }
            }

            ColumnLayout {
                spacing: 3
                Layout.fillWidth: true
                Item {
                    Layout.fillWidth: true
                    implicitHeight: Math.max(titleLabel.implicitHeight, pill.implicitHeight)
                    PlainLabel {
                        id: titleLabel
                        objectName: "tileTitle"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(titleLabel.implicitWidth,
                                        parent.width - (pill.visible ? pill.implicitWidth + 8 : 0))
                        text: tile.title
                        font.pixelSize: 14
                        font.bold: true
                        color: Theme.textPrimary
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    LatencyPill {
                        id: pill
                        objectName: "latencyPill"
                        anchors.verticalCenter: parent.verticalCenter
                        x: titleLabel.width + 8
                        visible: tile.showsLatency
                        text: tile.latencyText
                        tone: tile.latencyTone
                    }
                }
                PlainLabel {
                    objectName: "tileSubtitle"
                    text: tile.subtitle
                    font.pixelSize: 12
                    color: Theme.textMuted
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
            }

            Icon {
                objectName: "tileCheck"
                name: tile.selected ? "check_circle" : "radio_button_unchecked"
                size: 24
                color: tile.selected ? Theme.primary : Theme.grey
            }
        }
    }
}
