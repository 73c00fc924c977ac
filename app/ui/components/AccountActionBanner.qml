import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The plan needs a purchase or renewal: what happened and the way to the plan centre. From
// 620 pixels on the button stands at the right, narrower it spans the width below the texts.
Rectangle {
    id: banner
    objectName: "billingBanner"
    readonly property bool wide: banner.width >= 620

    radius: 12
    color: Theme.orangeGround
    border.color: Theme.orangeBorder
    border.width: 1
    implicitHeight: layout.implicitHeight + 32

    GridLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 16
        columns: banner.wide ? 3 : 2
        columnSpacing: 14
        rowSpacing: 12

        Icon {
            name: "info"
            size: 24
            color: Theme.orange
            Layout.alignment: Qt.AlignTop
        }
        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            PlainLabel {
                objectName: "billingBannerTitle"
                text: Client.account.bannerTitle
                font.pixelSize: 16
                font.bold: true
                color: Theme.orangeDark
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            PlainLabel {
                objectName: "billingBannerBody"
                text: Client.account.bannerBody
                font.pixelSize: 13
                color: Theme.textSecondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        PrimaryButton {
            objectName: "billingOpenPlansButton"
            text: Client.text.billingOpenPlans
            iconName: "open_in_new"
            Layout.columnSpan: banner.wide ? 1 : 2
            Layout.fillWidth: !banner.wide
            Layout.alignment: Qt.AlignVCenter
            onClicked: Client.account.openBillingCenter("plans")
        }
    }
}
