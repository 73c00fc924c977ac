import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// A labelled, filled white input with a leading icon; the outline turns teal while focused and
// the field's message shows under it.
ColumnLayout {
    id: field
    property string label
    property string icon
    property string hint
    property bool obscured: false
    property string error
    property int inputHints: Qt.ImhNone
    property alias text: input.text
    readonly property alias input: input
    signal submitted()

    spacing: 6

    PlainLabel {
        text: field.label
        font.pixelSize: 13
        color: Theme.textSecondary
        elide: Text.ElideRight
        Layout.fillWidth: true
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 46
        radius: 10
        color: Theme.card
        border.width: input.activeFocus ? 1.4 : 1
        border.color: input.activeFocus ? Theme.primary
                                        : (field.error.length > 0 ? Theme.red : Theme.fieldBorder)
        Behavior on border.color { ColorAnimation { duration: Theme.animationMs } }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 10
            Icon {
                name: field.icon
                size: 20
                color: input.activeFocus ? Theme.primary : Theme.textMuted
            }
            TextField {
                id: input
                objectName: field.objectName + "Input"
                Layout.fillWidth: true
                Layout.fillHeight: true
                background: null
                padding: 0
                topPadding: 0
                bottomPadding: 0
                leftPadding: 0
                rightPadding: 0
                verticalAlignment: TextInput.AlignVCenter
                font.pixelSize: 14
                color: Theme.textPrimary
                placeholderText: field.hint
                placeholderTextColor: Theme.grey
                echoMode: field.obscured ? TextInput.Password : TextInput.Normal
                inputMethodHints: field.inputHints
                selectByMouse: true
                Accessible.name: field.label
                onAccepted: field.submitted()
            }
        }
    }
    PlainLabel {
        objectName: field.objectName + "Error"
        text: field.error
        visible: field.error.length > 0
        color: Theme.red
        font.pixelSize: 12
        elide: Text.ElideRight
        Layout.fillWidth: true
    }
}
