import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The language choice; version, service and rule management come with the settings work.
AppPage {
    objectName: "settingsTab"
    name: "settings"

    Card {
        Layout.fillWidth: true
        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            Icon { name: "language"; size: 20; color: Theme.primary }
            Label {
                text: Client.text.language
                font.pixelSize: 14
                font.bold: true
                color: Theme.textPrimary
                Layout.fillWidth: true
            }
            LanguageToggle { objectName: "settingsLanguageToggle" }
        }
    }
}
