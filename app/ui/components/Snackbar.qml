import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// Messages about local actions at the bottom of the window. A confirmation goes after three
// seconds; a failure stays until it is closed, is shown whole (an installer's error can run to
// several lines) and can be copied for a support request.
Popup {
    id: snackbar
    objectName: "snackbar"
    property string message
    property bool error: false

    parent: Overlay.overlay
    x: ((parent ? parent.width : 0) - width) / 2
    y: (parent ? parent.height : 0) - height - 88
    // The width follows the text's natural width, never the laid-out one, so the wrapped label
    // cannot feed back into the width it is given.
    width: Math.min(measure.advanceWidth + 48 + (snackbar.error ? 80 : 0),
                    (parent ? parent.width : 400) - 48)
    padding: 14
    closePolicy: Popup.NoAutoClose
    modal: false
    focus: false

    function show(text, error) {
        snackbar.message = text
        snackbar.error = error === true
        snackbar.open()
        if (snackbar.error)
            hideTimer.stop()
        else
            hideTimer.restart()
    }

    TextMetrics {
        id: measure
        font.pixelSize: 13
        text: snackbar.message
    }

    background: Rectangle { radius: 10; color: snackbar.error ? "#7F1D1D" : "#1F2937" }
    contentItem: RowLayout {
        spacing: 8
        PlainLabel {
            objectName: "snackbarText"
            text: snackbar.message
            color: "white"
            font.pixelSize: 13
            wrapMode: snackbar.error ? Text.Wrap : Text.NoWrap
            elide: snackbar.error ? Text.ElideNone : Text.ElideRight
            horizontalAlignment: snackbar.error ? Text.AlignLeft : Text.AlignHCenter
            Layout.fillWidth: true
        }
        IconButton {
            objectName: "snackbarCopy"
            visible: snackbar.error
            iconName: "content_copy"
            tooltip: Client.text.copyText
            iconColor: "white"
            Layout.alignment: Qt.AlignTop
            onClicked: Client.copyText(snackbar.message, Client.text.textCopied)
        }
        IconButton {
            objectName: "snackbarClose"
            visible: snackbar.error
            iconName: "close"
            tooltip: Client.text.dismiss
            iconColor: "white"
            Layout.alignment: Qt.AlignTop
            onClicked: snackbar.close()
        }
    }

    Timer {
        id: hideTimer
        interval: 3000
        onTriggered: snackbar.close()
    }
}
