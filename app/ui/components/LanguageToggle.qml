import QtQuick
import Nimbo.Ui

// The language choice; never disabled. The compact form reads "中文" and "EN".
SegmentedChoice {
    id: toggle
    property bool compact: false
    objectName: "languageToggle"
    dense: toggle.compact
    options: Client.localeOptions
    current: Client.locale
    enabled: true
    Accessible.name: Client.text.language
    onChosen: value => Client.selectLocale(value)
}
