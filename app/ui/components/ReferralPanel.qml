import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The user's referral code and invite link, each copied with one button.
Card {
    id: panel
    objectName: "referralPanel"
    readonly property ReferralCard referral: Client.referral
    spacing: 14

    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        Icon { name: "group_add"; size: 20; color: Theme.primary }
        PlainLabel {
            text: Client.text.referralTitle
            font.pixelSize: 16
            font.bold: true
            color: Theme.textPrimary
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }
    PlainLabel {
        objectName: "referralDescription"
        text: Client.text.referralDescription
        font.pixelSize: 13
        color: Theme.textSecondary
        wrapMode: Text.Wrap
        lineHeight: 1.15
        Layout.fillWidth: true
    }

    Rectangle {
        objectName: "referralCodeBox"
        Layout.fillWidth: true
        implicitHeight: codeColumn.implicitHeight + 28
        radius: 12
        color: Theme.primaryTint
        border.color: Qt.rgba(15 / 255, 118 / 255, 110 / 255, 0.18)
        border.width: 1
        ColumnLayout {
            id: codeColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 4
            PlainLabel {
                text: Client.text.myReferralCode
                font.pixelSize: 12
                color: Theme.textMuted
                Layout.fillWidth: true
            }
            TextEdit {
                objectName: "referralCodeText"
                readonly property bool hasCode: panel.referral.canCopyCode
                text: panel.referral.codeText
                readOnly: true
                textFormat: TextEdit.PlainText
                selectByMouse: true
                font.pixelSize: hasCode ? 24 : 16
                font.bold: hasCode
                font.letterSpacing: hasCode ? 3 : 0
                color: hasCode ? Theme.primaryDark : Theme.textMuted
                selectionColor: Theme.primary
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: Client.text.myReferralCode
            }
        }
    }

    Flow {
        spacing: 10
        Layout.fillWidth: true
        OutlinedButton {
            objectName: "copyCodeButton"
            implicitHeight: 44
            text: Client.text.copyReferralCode
            iconName: "content_copy"
            enabled: panel.referral.canCopyCode
            onClicked: panel.referral.copyCode()
        }
        PrimaryButton {
            objectName: "copyLinkButton"
            text: Client.text.copyReferralLink
            iconName: "link"
            enabled: panel.referral.canCopyLink
            onClicked: panel.referral.copyLink()
        }
    }
}
