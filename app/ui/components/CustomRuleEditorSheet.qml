import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The bottom sheet that adds or edits one custom rule. Its fields start from the rule (or from
// the defaults of a new one) and live only while the sheet is open; saving checks the value and
// saves the list, cancelling and dismissing change nothing.
Popup {
    id: sheet
    objectName: "ruleEditorSheet"
    // The edited rule (id, value, type, action, enabled); null when adding.
    property var rule: null
    readonly property bool editing: sheet.rule !== null && sheet.rule !== undefined
    property string type: "domain_suffix"
    property string action: "proxy"
    property bool ruleEnabled: true
    readonly property var typeOption: Client.customRules.typeOptions[typeBox.currentIndex] || {}
    // The height of an on-screen keyboard, which the sheet stands on.
    // Held untyped: Qt 6.4 declares Qt.inputMethod as a plain QObject, without its properties.
    readonly property var inputMethod: Qt.inputMethod
    readonly property real keyboardHeight: sheet.inputMethod.visible
                                           ? sheet.inputMethod.keyboardRectangle.height : 0

    parent: Overlay.overlay
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(parent ? parent.width : 640, 640)
    x: ((parent ? parent.width : width) - width) / 2
    // From the implicit height: the positioner shrinks a popup that overflows the window, and a
    // position taken from the shrunk height would keep it cut off.
    y: Math.max(0, (parent ? parent.height : implicitHeight) - implicitHeight - sheet.keyboardHeight)
    topPadding: 28
    bottomPadding: 24
    leftPadding: 28
    rightPadding: 28

    Component.onCompleted: {
        if (sheet.editing) {
            sheet.type = sheet.rule.type
            sheet.action = sheet.rule.action
            sheet.ruleEnabled = sheet.rule.enabled === true
            valueField.text = sheet.rule.value
        }
        typeBox.currentIndex = Math.max(0, typeBox.indexOfValue(sheet.type))
        actionBox.currentIndex = Math.max(0, actionBox.indexOfValue(sheet.action))
    }

    function submit() {
        const error = Client.customRules.saveRule(sheet.editing ? sheet.rule.id : "", sheet.type,
                                                  valueField.text, sheet.action, sheet.ruleEnabled)
        valueField.error = error
        if (error.length === 0)
            sheet.close()
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 100 }
    }

    Overlay.modal: Rectangle { color: Qt.rgba(15 / 255, 23 / 255, 42 / 255, 0.38) }

    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: 20
            color: Theme.card
            border.color: Theme.border
        }
        // Square lower corners: the sheet stands on the window's bottom edge.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 24
            color: Theme.card
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 10
            width: 40
            height: 4
            radius: 2
            color: Theme.fieldBorder
        }
    }

    // The fields have ids, for the sheet's save to read them. Deferring would gain nothing here:
    // the style gives a popup no content of its own that this one could spare it from making.
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 14

        PlainLabel {
            objectName: "ruleEditorTitle"
            text: sheet.editing ? Client.text.editRule : Client.text.addRule
            font.pixelSize: 18
            font.bold: true
            color: Theme.textPrimary
            Layout.fillWidth: true
        }

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            PlainLabel {
                text: Client.text.matchType
                font.pixelSize: 13
                color: Theme.textSecondary
            }
            DropDown {
                id: typeBox
                objectName: "ruleTypeBox"
                model: Client.customRules.typeOptions
                Accessible.name: Client.text.matchType
                Layout.fillWidth: true
                onActivated: sheet.type = typeBox.currentValue
            }
        }

        AuthField {
            id: valueField
            objectName: "ruleValueField"
            label: sheet.typeOption.fieldLabel || ""
            hint: sheet.typeOption.hint || ""
            icon: "rule"
            Layout.fillWidth: true
        }

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            PlainLabel {
                text: Client.text.ruleAction
                font.pixelSize: 13
                color: Theme.textSecondary
            }
            DropDown {
                id: actionBox
                objectName: "ruleActionBox"
                model: Client.customRules.actionOptions
                Accessible.name: Client.text.ruleAction
                Layout.fillWidth: true
                onActivated: sheet.action = actionBox.currentValue
            }
        }

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            PlainLabel {
                text: Client.text.enableRule
                font.pixelSize: 14
                color: Theme.textPrimary
                Layout.fillWidth: true
            }
            ToggleSwitch {
                id: enabledSwitch
                objectName: "ruleEnabledSwitch"
                checked: sheet.ruleEnabled
                Accessible.name: Client.text.enableRule
                onToggled: sheet.ruleEnabled = enabledSwitch.checked
            }
        }

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Layout.topMargin: 6
            OutlinedButton {
                objectName: "ruleCancelButton"
                text: Client.text.cancel
                implicitHeight: 44
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                onClicked: sheet.close()
            }
            PrimaryButton {
                objectName: "ruleSaveButton"
                text: Client.text.save
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                onClicked: sheet.submit()
            }
        }
    }
}
