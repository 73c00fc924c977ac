import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The user's own routing rules: a summary, one row per rule and the editor sheet for adding and
// editing. Every change saves the whole list through the controller; the rows always show the
// controller's list.
ColumnLayout {
    id: section
    objectName: "ruleSection"
    readonly property CustomRuleSection rules: Client.customRules
    spacing: 10

    // Opens the editor for a rule (its id, value, type, action and enabled), or for a new rule
    // with none.
    function openEditor(rule) {
        editorLoader.rule = rule || null
        editorLoader.active = true
    }

    RowLayout {
        spacing: 12
        Layout.fillWidth: true
        Layout.topMargin: 4
        Icon { name: "rule_folder"; size: 24; color: Theme.primary; Layout.alignment: Qt.AlignTop }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            PlainLabel {
                text: Client.text.customRules
                font.pixelSize: 14
                font.bold: true
                color: Theme.textPrimary
                Layout.fillWidth: true
            }
            PlainLabel {
                objectName: "ruleSummary"
                text: section.rules.summary
                font.pixelSize: 12
                color: Theme.textMuted
                Layout.fillWidth: true
            }
        }
        IconButton {
            objectName: "addRuleButton"
            iconName: "add"
            tooltip: Client.text.addRule
            tonal: true
            onClicked: section.openEditor(null)
        }
    }

    Repeater {
        model: section.rules.rules
        // Reads ids of this file, which the linter of Qt 6.4 cannot follow into a component
        // (bound components, which would let it, come with Qt 6.5).
        // qmllint disable unqualified
        delegate: RuleTile {
            id: ruleTile
            Layout.fillWidth: true
            onEditRequested: section.openEditor({
                id: ruleTile.ruleId,
                value: ruleTile.value,
                type: ruleTile.type,
                action: ruleTile.action,
                enabled: ruleTile.ruleEnabled
            })
        }
        // qmllint enable unqualified
    }

    // The sheet and its fields live only while it is open.
    Loader {
        id: editorLoader
        objectName: "ruleEditorLoader"
        property var rule: null
        active: false
        // Holds only the sheet, which shows in the window's overlay: no room in the column.
        visible: false
        // Reads ids of this file, which the linter of Qt 6.4 cannot follow into a component
        // (bound components, which would let it, come with Qt 6.5).
        // qmllint disable unqualified
        sourceComponent: CustomRuleEditorSheet {
            rule: editorLoader.rule
            onClosed: editorLoader.active = false
        }
        // qmllint enable unqualified
        // Loader.item is a plain QObject to the linter; a type assertion on it misbehaves at run
        // time on Qt 6.4.
        onLoaded: editorLoader.item.open() // qmllint disable type
    }
}
