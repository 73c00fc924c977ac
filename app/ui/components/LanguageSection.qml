import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The language choice of the settings card, in its full form.
Rectangle {
    id: section
    objectName: "languageSection"
    radius: 12
    color: Theme.card
    border.color: Theme.border
    border.width: 1
    implicitHeight: sectionRow.implicitHeight + 24

    RowLayout {
        id: sectionRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 12
        Icon { name: "language"; size: 20; color: Theme.primary }
        PlainLabel {
            id: languageLabel
            text: Client.text.language
            font.pixelSize: 14
            font.bold: true
            color: Theme.textPrimary
            elide: Text.ElideRight
            Layout.fillWidth: true
            Layout.minimumWidth: implicitWidth
        }
        LanguageToggle {
            objectName: "settingsLanguageToggle"
            // Wide enough to read well, but never at the cost of the title.
            Layout.preferredWidth: Math.max(implicitWidth,
                                            Math.min(220, sectionRow.width - languageLabel.implicitWidth - 44))
        }
    }
}
