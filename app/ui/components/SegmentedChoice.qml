import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// A single choice of side-by-side segments; exactly one is selected and choosing it again does
// nothing. Each option is a map with value, label and optionally icon.
Rectangle {
    id: choice
    property var options: []
    property string current
    property bool dense: false
    signal chosen(string value)

    implicitHeight: choice.dense ? 32 : 42
    implicitWidth: segments.implicitWidth + 8
    radius: choice.dense ? 8 : 11
    color: Theme.track
    opacity: choice.enabled ? 1 : 0.55

    RowLayout {
        id: segments
        anchors.fill: parent
        anchors.margins: 3
        spacing: 3

        Repeater {
            model: choice.options
            // Reads ids of this file, which the linter of Qt 6.4 cannot follow into a component
            // (bound components, which would let it, come with Qt 6.5).
            // qmllint disable unqualified
            delegate: AbstractButton {
                id: segment
                required property var modelData
                readonly property bool selected: segment.modelData.value === choice.current
                objectName: choice.objectName + "_" + segment.modelData.value
                checkable: false
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.RadioButton
                Accessible.name: segment.modelData.label
                Accessible.checkable: true
                Accessible.checked: segment.selected
                Layout.fillWidth: true
                Layout.fillHeight: true
                implicitWidth: segment.implicitContentWidth + (choice.dense ? 20 : 28)
                onClicked: {
                    if (!segment.selected)
                        choice.chosen(segment.modelData.value)
                }

                background: Rectangle {
                    radius: choice.radius - 2
                    color: segment.selected ? Theme.card : "transparent"
                    border.color: segment.selected ? Theme.border : "transparent"
                    border.width: 1
                    Behavior on color { ColorAnimation { duration: Theme.animationMs } }
                }
                contentItem: CenteredRow {
                    spacing: 6
                    Icon {
                        visible: (segment.modelData.icon || "").length > 0
                        name: segment.modelData.icon || ""
                        size: choice.dense ? 16 : 18
                        color: segment.selected ? Theme.primary : Theme.textMuted
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    PlainLabel {
                        objectName: "segmentLabel"
                        text: choice.dense && segment.modelData.compactLabel
                              ? segment.modelData.compactLabel : segment.modelData.label
                        font.pixelSize: choice.dense ? 12 : 14
                        font.weight: segment.selected ? Font.Bold : Font.Normal
                        color: segment.selected ? Theme.textPrimary : Theme.textMuted
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
            // qmllint enable unqualified
        }
    }
}
