import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// One custom rule: its switch, value and type, the action chip, and edit and delete buttons.
// Deleting saves at once, without a question.
Rectangle {
    id: tile
    // The row's roles.
    required property string ruleId
    required property string value
    required property string type
    required property string typeLabel
    required property string action
    required property string actionLabel
    required property string actionColor
    required property bool ruleEnabled
    signal editRequested()

    objectName: "ruleTile_" + tile.ruleId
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
            objectName: "ruleSwitch_" + tile.ruleId
            checked: tile.ruleEnabled
            Accessible.name: tile.value
            onToggled: {
                Client.customRules.setRuleEnabled(tile.ruleId, ruleSwitch.checked)
                // The list shown is always the controller's.
                ruleSwitch.checked = Qt.binding(() => tile.ruleEnabled)
            }
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            PlainLabel {
                objectName: "ruleValue_" + tile.ruleId
                text: tile.value
                font.pixelSize: 14
                font.bold: true
                color: tile.ruleEnabled ? Theme.textPrimary : Theme.grey
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            PlainLabel {
                objectName: "ruleType_" + tile.ruleId
                text: tile.typeLabel
                font.pixelSize: 12
                color: Theme.textMuted
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Rectangle {
            objectName: "ruleAction_" + tile.ruleId
            readonly property color tone: tile.actionColor
            readonly property string text: tile.actionLabel
            implicitWidth: actionLabel.implicitWidth + 16
            implicitHeight: actionLabel.implicitHeight + 6
            radius: 6
            color: Qt.rgba(tone.r, tone.g, tone.b, 0.1)
            border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.35)
            border.width: 1
            PlainLabel {
                id: actionLabel
                anchors.centerIn: parent
                text: tile.actionLabel
                font.pixelSize: 12
                font.weight: Font.Bold
                color: parent.tone
            }
        }
        IconButton {
            objectName: "ruleEdit_" + tile.ruleId
            iconName: "edit"
            tooltip: Client.text.edit
            onClicked: tile.editRequested()
        }
        IconButton {
            objectName: "ruleDelete_" + tile.ruleId
            iconName: "delete"
            tooltip: Client.text.deleteRule
            iconColor: Theme.red
            onClicked: Client.customRules.deleteRule(tile.ruleId)
        }
    }
}
