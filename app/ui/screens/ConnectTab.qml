import QtQuick
import QtQuick.Layouts
import Nimbo.Ui

AppPage {
    objectName: "connectTab"
    name: "connect"

    // Made only while the plan needs attention.
    Loader {
        active: Client.account.showBillingBanner
        visible: active
        Layout.fillWidth: true
        sourceComponent: AccountActionBanner {}
    }
    ConnectionPanel { Layout.fillWidth: true }
    ConnectionModeSection { Layout.fillWidth: true }
    // Made only while the TUN mode is chosen: each card queries the service afresh.
    Loader {
        objectName: "tunnelCardLoader"
        active: Client.connection.showTunnelCard
        visible: active
        Layout.fillWidth: true
        source: "../components/WindowsTunPluginCard.qml"
    }
    NodeSelectorPanel { Layout.fillWidth: true }
}
