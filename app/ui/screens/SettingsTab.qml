import QtQuick
import QtQuick.Layouts
import Nimbo.Ui

AppPage {
    objectName: "settingsTab"
    name: "settings"

    SettingsPanel { Layout.fillWidth: true }
}
