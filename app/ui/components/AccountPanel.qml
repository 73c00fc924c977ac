import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// Who is signed in and the plan: state, traffic, expiry, device limit, this device, the plan
// box and the log-out button.
Card {
    id: panel
    objectName: "accountPanel"
    readonly property AccountCard card: Client.account
    spacing: 14

    RowLayout {
        spacing: 12
        Layout.fillWidth: true
        Icon { name: "account_circle"; size: 24; color: Theme.primary }
        PlainLabel {
            objectName: "accountHeadline"
            text: panel.card.headline
            font.pixelSize: 16
            font.bold: true
            color: Theme.textPrimary
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        StateChip {
            objectName: "accountStateChip"
            text: panel.card.stateChip
        }
    }

    PlainLabel {
        objectName: "accountStateReason"
        visible: panel.card.hasAccount
        text: panel.card.stateReason
        font.pixelSize: 13
        color: Theme.textMuted
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    Rectangle {
        objectName: "trafficBar"
        readonly property real ratio: panel.card.trafficRatio
        Layout.fillWidth: true
        implicitHeight: 8
        radius: 4
        color: Theme.track
        Accessible.role: Accessible.ProgressBar
        Accessible.name: Client.text.traffic
        Rectangle {
            objectName: "trafficBarFill"
            width: parent.width * parent.ratio
            height: parent.height
            radius: 4
            color: Theme.primary
            visible: parent.ratio > 0
            Behavior on width { NumberAnimation { duration: Theme.animationMs } }
        }
    }

    ColumnLayout {
        spacing: 8
        Layout.fillWidth: true
        InfoRow {
            objectName: "trafficRow"
            label: Client.text.traffic
            value: panel.card.trafficText
            Layout.fillWidth: true
        }
        InfoRow {
            objectName: "expiresRow"
            label: Client.text.expiresAt
            value: panel.card.expiresText
            Layout.fillWidth: true
        }
        InfoRow {
            objectName: "deviceLimitRow"
            label: Client.text.deviceLimit
            value: panel.card.deviceLimitText
            Layout.fillWidth: true
        }
        InfoRow {
            objectName: "deviceIdRow"
            label: Client.text.deviceId
            value: panel.card.deviceId
            Layout.fillWidth: true
        }
    }

    BillingActionBox { Layout.fillWidth: true }

    OutlinedButton {
        objectName: "logoutButton"
        text: Client.text.logout
        iconName: "logout"
        Layout.fillWidth: true
        onClicked: Client.logout()
    }
}
