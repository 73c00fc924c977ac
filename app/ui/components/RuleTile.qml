import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// One custom rule: its switch, value and type, the action chip, and edit and delete buttons.
// Deleting saves at once, without a question.
Rectangle {
    id: tile
    property var rule: ({})
    signal editRequested()

    objectName: "ruleTile_" + tile.rule.id
    implicitHeight: Math.max(60, tileRow.implicitHeight + 20)
    radius: 12
    color: Theme.page
    border.color: Theme.border
    border.width: 1

    RowLayout {
        id: tileRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        spacing: 12

        ToggleSwitch {
            id: ruleSwitch
            objectName: "ruleSwitch_" + tile.rule.id
            checked: tile.rule.enabled === true
            Accessible.name: tile.rule.value
            onToggled: {
                Client.setRuleEnabled(tile.rule.id, ruleSwitch.checked)
                // The list shown is always the controller's.
                ruleSwitch.checked = Qt.binding(() => tile.rule.enabled === true)
            }
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            PlainLabel {
                objectName: "ruleValue_" + tile.rule.id
                text: tile.rule.value
                font.pixelSize: 14
                font.bold: true
                color: tile.rule.enabled ? Theme.textPrimary : Theme.grey
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            PlainLabel {
                objectName: "ruleType_" + tile.rule.id
                text: tile.rule.typeLabel
                font.pixelSize: 12
                color: Theme.textMuted
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Rectangle {
            objectName: "ruleAction_" + tile.rule.id
            readonly property color tone: tile.rule.actionColor || Theme.primary
            readonly property string text: tile.rule.actionLabel
            implicitWidth: actionLabel.implicitWidth + 16
            implicitHeight: actionLabel.implicitHeight + 6
            radius: 6
            color: Qt.rgba(tone.r, tone.g, tone.b, 0.1)
            border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.35)
            border.width: 1
            PlainLabel {
                id: actionLabel
                anchors.centerIn: parent
                text: tile.rule.actionLabel
                font.pixelSize: 12
                font.weight: Font.Bold
                color: parent.tone
            }
        }
        IconButton {
            objectName: "ruleEdit_" + tile.rule.id
            iconName: "edit"
            tooltip: Client.text.edit
            onClicked: tile.editRequested()
        }
        IconButton {
            objectName: "ruleDelete_" + tile.rule.id
            iconName: "delete"
            tooltip: Client.text.deleteRule
            iconColor: Theme.red
            onClicked: Client.deleteRule(tile.rule.id)
        }
    }
}
