import QtQuick
import QtQuick.Layouts
import Nimbo.Ui

// The settings card: version, service and core lines, the language and the custom rules.
Card {
    id: panel
    objectName: "settingsPanel"
    spacing: 16

    SectionTitle {
        objectName: "settingsSection"
        icon: "settings"
        title: Client.text.settingsTab
        trailing: Client.appVersion
        Layout.fillWidth: true
    }
    SettingsTile {
        objectName: "versionTile"
        icon: "info"
        title: Client.text.version
        subtitle: "Nimbo Client " + Client.appVersion
        Layout.fillWidth: true
    }
    SettingsTile {
        objectName: "serviceTile"
        icon: "cloud"
        title: Client.text.service
        subtitle: Client.text.builtInService
        Layout.fillWidth: true
    }
    SettingsTile {
        objectName: "proxyCoreTile"
        icon: "memory"
        title: Client.text.proxyCore
        subtitle: Client.text.proxyCoreDetail
        Layout.fillWidth: true
    }
    RowLayout {
        objectName: "startAtLoginRow"
        visible: Client.startAtLoginAvailable
        spacing: 12
        Layout.fillWidth: true
        SettingsTile {
            icon: "power_settings_new"
            title: Client.text.startAtLogin
            subtitle: Client.text.startAtLoginHint
            Layout.fillWidth: true
        }
        ToggleSwitch {
            id: startAtLoginSwitch
            objectName: "startAtLoginSwitch"
            checked: Client.startAtLogin
            Accessible.name: Client.text.startAtLogin
            onToggled: {
                Client.setStartAtLogin(startAtLoginSwitch.checked)
                // The switch shows what the system has, once the change is done.
                startAtLoginSwitch.checked = Qt.binding(() => Client.startAtLogin)
            }
        }
    }
    LanguageSection { Layout.fillWidth: true }
    RuleManagementSection { Layout.fillWidth: true }
}
