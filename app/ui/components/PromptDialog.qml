import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The modal dialog of the controller's questions: session expired, device revocation and the
// billing prompt. Only a question that allows it closes on a click outside, without an answer.
Dialog {
    id: dialog
    objectName: "promptDialog"
    readonly property CurrentPrompt prompt: Client.prompt
    property bool answered: false

    parent: Overlay.overlay
    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(440, (Overlay.overlay ? Overlay.overlay.width : 488) - 48)
    padding: 24
    closePolicy: dialog.prompt.dismissible ? (Popup.CloseOnPressOutside | Popup.CloseOnEscape)
                                           : Popup.NoAutoClose

    function answer(value) {
        dialog.answered = true
        dialog.close()
        dialog.prompt.answer(value)
    }

    // Shows the question at the front of the queue. One that comes while the answered one is
    // still closing waits for onClosed: opening a closing popup does nothing, and its close
    // would then count as a dismissal of the new question.
    function follow() {
        if (dialog.prompt.active) {
            if (!dialog.visible) {
                dialog.answered = false
                dialog.open()
            }
        } else if (dialog.visible) {
            dialog.answered = true
            dialog.close()
        }
    }
    Connections {
        target: dialog.prompt
        function onQuestionChanged() { dialog.follow() }
    }
    Component.onCompleted: dialog.follow()
    onClosed: {
        if (!dialog.answered)
            dialog.prompt.answer(-1)
        dialog.follow()
    }

    background: Rectangle {
        radius: 16
        color: Theme.card
        border.color: Theme.border
    }

    header: RowLayout {
        spacing: 12
        Icon {
            visible: dialog.prompt.kind === "billing"
            name: "workspace_premium"
            size: 24
            color: Theme.primary
            Layout.leftMargin: 24
            Layout.topMargin: 24
        }
        PlainLabel {
            objectName: "promptTitle"
            text: dialog.prompt.title
            font.pixelSize: 18
            font.bold: true
            color: Theme.textPrimary
            elide: Text.ElideRight
            Layout.fillWidth: true
            Layout.leftMargin: dialog.prompt.kind === "billing" ? 0 : 24
            Layout.rightMargin: 24
            Layout.topMargin: 24
        }
    }

    contentItem: PlainLabel {
        objectName: "promptText"
        text: dialog.prompt.text
        font.pixelSize: 14
        color: Theme.textSecondary
        wrapMode: Text.Wrap
        lineHeight: 1.25
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            id: rejectButton
            objectName: "promptReject"
            flat: true
            text: dialog.prompt.rejectLabel
            Accessible.name: rejectButton.text
            Layout.bottomMargin: 20
            onClicked: dialog.answer(0)
        }
        PrimaryButton {
            objectName: "promptAccept"
            text: dialog.prompt.acceptLabel
            Layout.bottomMargin: 20
            Layout.rightMargin: 24
            onClicked: dialog.answer(1)
        }
    }
}
