import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// Who is signed in; the plan, referral and device cards come with the account work.
AppPage {
    objectName: "accountTab"
    name: "account"

    Card {
        Layout.fillWidth: true
        SettingsTile {
            objectName: "signedInTile"
            icon: "account_circle"
            title: Client.text.signedInUser
            subtitle: Client.userEmail
            Layout.fillWidth: true
        }
        InfoRow {
            objectName: "deviceIdRow"
            label: Client.text.deviceId
            value: Client.deviceId
            Layout.fillWidth: true
        }
        Button {
            id: logoutButton
            objectName: "logoutButton"
            text: Client.text.logout
            flat: true
            enabled: !Client.busy
            Accessible.name: logoutButton.text
            Layout.alignment: Qt.AlignRight
            onClicked: Client.logout()
        }
    }
}
