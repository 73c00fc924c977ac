import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The controller's status message on a pale amber ground. A core or tunnel failure puts its
// reason in the last lines of a long text, so nothing is cut away: a long message folds to six
// lines with an expander that shows all of it, and the copy button puts the whole text on the
// clipboard for a support request.
Rectangle {
    id: notice
    property string message
    property bool expanded: false
    readonly property int foldedLines: 6
    // Folded and cut short. Counted on a copy of the text that is not laid out, at the label's
    // width: the label's own `truncated` also follows the height the layout gives it, which the
    // expander changes, and the two would undo each other at every polish.
    readonly property bool overflowing: fullText.lineCount > notice.foldedLines

    onMessageChanged: notice.expanded = false

    radius: 10
    color: Theme.amberGround
    border.color: Theme.amberBorder
    border.width: 1
    implicitHeight: row.implicitHeight + 24
    Accessible.role: Accessible.AlertMessage
    Accessible.name: notice.message

    Text {
        id: fullText
        visible: false
        width: messageLabel.width
        text: notice.message
        font: messageLabel.font
        wrapMode: Text.Wrap
        textFormat: messageLabel.textFormat
    }

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 14
        anchors.rightMargin: 8
        spacing: 10
        Icon {
            name: "info"
            size: 20
            color: Theme.amber
            Layout.alignment: Qt.AlignTop
        }
        ColumnLayout {
            spacing: 4
            // The column takes the width that is left and asks for none of its own: the label's
            // one-line width and the expander (shown only when the label is cut short) must not
            // change the width the label wraps in, or each would undo the other at every polish.
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            PlainLabel {
                id: messageLabel
                objectName: notice.objectName.length > 0 ? notice.objectName + "Text" : ""
                text: notice.message
                color: Theme.amberDark
                font.pixelSize: 13
                wrapMode: Text.Wrap
                maximumLineCount: notice.expanded ? 1000000 : notice.foldedLines
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.preferredWidth: 0
            }
            LinkButton {
                objectName: notice.objectName.length > 0 ? notice.objectName + "Expand" : ""
                visible: notice.overflowing || notice.expanded
                iconName: notice.expanded ? "expand_less" : "expand_more"
                text: notice.expanded ? Client.text.showLess : Client.text.showMore
                Layout.alignment: Qt.AlignLeft
                onClicked: notice.expanded = !notice.expanded
            }
        }
        IconButton {
            objectName: notice.objectName.length > 0 ? notice.objectName + "Copy" : ""
            iconName: "content_copy"
            tooltip: Client.text.copyText
            iconColor: Theme.amberDark
            Layout.alignment: Qt.AlignTop
            onClicked: Client.copyText(notice.message, Client.text.textCopied)
        }
    }
}
