import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The plan box: what the plan's state asks for and the two ways into the plan centre. The
// buttons wrap onto two lines when the box is narrow.
Rectangle {
    id: box
    objectName: "billingBox"
    readonly property AccountCard card: Client.account

    radius: 12
    color: Theme.page
    border.color: Theme.border
    border.width: 1
    implicitHeight: boxColumn.implicitHeight + 32

    ColumnLayout {
        id: boxColumn
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        spacing: 8

        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            Icon { name: "workspace_premium"; size: 20; color: Theme.primary }
            PlainLabel {
                objectName: "billingBoxTitle"
                text: box.card.billingTitle
                font.pixelSize: 14
                font.bold: true
                color: Theme.textPrimary
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        PlainLabel {
            objectName: "billingBoxBody"
            text: box.card.billingBody
            font.pixelSize: 13
            color: Theme.textSecondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Flow {
            spacing: 10
            Layout.fillWidth: true
            Layout.topMargin: 4
            PrimaryButton {
                objectName: "billingPrimaryButton"
                text: box.card.billingPrimaryLabel
                iconName: "shopping_bag"
                onClicked: box.card.openBillingCenter("plans")
            }
            OutlinedButton {
                objectName: "orderHistoryButton"
                implicitHeight: 44
                text: Client.text.orderHistory
                iconName: "receipt_long"
                onClicked: box.card.openBillingCenter("orders")
            }
        }
    }
}
