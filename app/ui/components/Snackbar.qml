import QtQuick
import QtQuick.Controls
import Nimbo.Ui

// Short confirmations of local actions at the bottom of the window.
Popup {
    id: snackbar
    objectName: "snackbar"
    property string message

    parent: Overlay.overlay
    x: ((parent ? parent.width : 0) - width) / 2
    y: (parent ? parent.height : 0) - height - 88
    width: Math.min(snackbar.implicitContentWidth + 48, (parent ? parent.width : 400) - 48)
    padding: 14
    closePolicy: Popup.NoAutoClose
    modal: false
    focus: false

    function show(text) {
        snackbar.message = text
        snackbar.open()
        hideTimer.restart()
    }

    background: Rectangle { radius: 10; color: "#1F2937" }
    contentItem: PlainLabel {
        objectName: "snackbarText"
        text: snackbar.message
        color: "white"
        font.pixelSize: 13
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
    }

    Timer {
        id: hideTimer
        interval: 3000
        onTriggered: snackbar.close()
    }
}
