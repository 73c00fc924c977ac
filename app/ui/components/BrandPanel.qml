import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The product's introduction beside (full) or above (compact) the sign-in card.
Card {
    id: panel
    property bool compact: false
    objectName: "brandPanel"
    padding: panel.compact ? 18 : 28
    spacing: panel.compact ? 10 : 18

    RowLayout {
        spacing: 14
        Layout.fillWidth: true
        Rectangle {
            width: panel.compact ? 40 : 52
            height: width
            radius: 12
            color: Theme.primary
            Icon {
                anchors.centerIn: parent
                name: "shield"
                size: panel.compact ? 22 : 28
                color: "white"
            }
        }
        PlainLabel {
            text: "Nimbo Client"
            font.pixelSize: panel.compact ? 20 : 26
            font.bold: true
            color: Theme.textPrimary
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }
    PlainLabel {
        objectName: "brandIntro"
        text: Client.text.brandIntro
        font.pixelSize: panel.compact ? 13 : 15
        color: Theme.textSecondary
        wrapMode: Text.Wrap
        lineHeight: 1.25
        Layout.fillWidth: true
    }

    RowLayout {
        objectName: "brandSignalGrid"
        visible: !panel.compact
        spacing: 12
        Layout.fillWidth: true
        Layout.topMargin: 6
        BrandStat {
            icon: "verified_user"
            caption: Client.text.permission
            value: Client.text.serverSide
            Layout.fillWidth: true
            Layout.preferredWidth: 1
        }
        BrandStat {
            icon: "bolt"
            caption: Client.text.mode
            value: "sing-box"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
        }
    }

    ColumnLayout {
        objectName: "brandFeatures"
        visible: !panel.compact
        spacing: 12
        Layout.fillWidth: true
        Layout.topMargin: 4
        Repeater {
            model: [
                { icon: "route", text: Client.text.nodeSwitching },
                { icon: "devices", text: Client.text.deviceBinding }
            ]
            delegate: RowLayout {
                id: feature
                required property var modelData
                spacing: 12
                Layout.fillWidth: true
                Rectangle {
                    width: 34
                    height: 34
                    radius: 9
                    color: Theme.primaryTint
                    Icon { anchors.centerIn: parent; name: feature.modelData.icon; size: 20; color: Theme.primary }
                }
                PlainLabel {
                    text: feature.modelData.text
                    font.pixelSize: 16
                    font.bold: true
                    color: Theme.textPrimary
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
        }
    }
}
