import QtQuick
import QtQuick.Layouts
import Nimbo.Ui

AppPage {
    objectName: "accountTab"
    name: "account"

    AccountPanel { Layout.fillWidth: true }
    ReferralPanel { Layout.fillWidth: true }
    DevicesPanel { Layout.fillWidth: true }
}
