import QtQuick
import QtQuick.Layouts
import Nimbo.Ui

AppPage {
    objectName: "connectTab"
    name: "connect"

    AccountActionBanner {
        visible: Client.showBillingBanner
        Layout.fillWidth: true
    }
    ConnectionPanel { Layout.fillWidth: true }
    WindowsTunPluginCard {
        visible: Client.showTunnelCard
        Layout.fillWidth: true
    }
    NodeSelectorPanel { Layout.fillWidth: true }
}
