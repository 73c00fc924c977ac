import QtQuick
import QtQuick.Layouts
import Nimbo.Ui

// What a node row or the smart choice shows inside its button: badge, title with latency,
// subtitle and the selection mark. A file of its own so that the button can take it as its
// contentItem without ids inside, which would make the button create it at once.
Item {
    id: content
    property string title
    property string subtitle
    property string iconName
    property bool selected: false
    property string latencyText
    property string latencyTone: "testing"
    property bool showsLatency: true
    property string regionCode
    implicitHeight: tileRow.implicitHeight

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
            color: content.selected ? Theme.card : Theme.track
            CountryFlagIcon {
                anchors.centerIn: parent
                visible: content.regionCode.length > 0
                regionCode: content.regionCode
                label: content.subtitle
                flagWidth: 24
            }
            Icon {
                objectName: "tileIcon"
                anchors.centerIn: parent
                visible: content.regionCode.length === 0
                name: content.iconName
                size: 20
                color: content.selected ? Theme.primary : Theme.textSecondary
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
                    text: content.title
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
                    visible: content.showsLatency
                    text: content.latencyText
                    tone: content.latencyTone
                }
            }
            PlainLabel {
                objectName: "tileSubtitle"
                text: content.subtitle
                font.pixelSize: 12
                color: Theme.textMuted
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
        }

        Icon {
            objectName: "tileCheck"
            name: content.selected ? "check_circle" : "radio_button_unchecked"
            size: 24
            color: content.selected ? Theme.primary : Theme.grey
        }
    }
}
