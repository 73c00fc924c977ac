import QtQuick
import QtQuick.Layouts
import Nimbo.Ui

// A flat white card with a light border; its children stack in a column.
Rectangle {
    id: card
    property int padding: 20
    property int spacing: 14
    default property alias content: column.data

    color: Theme.card
    radius: Theme.cardRadius
    border.color: Theme.border
    border.width: 1
    implicitHeight: column.implicitHeight + 2 * card.padding
    implicitWidth: column.implicitWidth + 2 * card.padding

    Behavior on color { ColorAnimation { duration: Theme.animationMs } }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: card.padding
        spacing: card.spacing
    }
}
