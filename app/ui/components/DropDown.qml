import QtQuick
import QtQuick.Controls
import Nimbo.Ui

// A labelled single choice from a short list of options (maps with value and label), drawn to
// match the text fields. Each option row is named after the drop-down and its value.
ComboBox {
    id: box
    textRole: "label"
    valueRole: "value"
    implicitHeight: 46
    topInset: 0
    bottomInset: 0
    font.pixelSize: 14
    Accessible.role: Accessible.ComboBox

    background: Rectangle {
        radius: 10
        color: Theme.card
        border.width: box.visualFocus || box.popup.visible ? 1.4 : 1
        border.color: box.visualFocus || box.popup.visible ? Theme.primary : Theme.fieldBorder
    }
    contentItem: PlainLabel {
        leftPadding: 12
        rightPadding: 36
        text: box.displayText
        font.pixelSize: 14
        color: Theme.textPrimary
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Icon {
        x: box.width - width - 12
        y: (box.height - height) / 2
        name: box.popup.visible ? "expand_less" : "expand_more"
        size: 20
        color: Theme.textMuted
    }
    // Reads ids of this file, which the linter of Qt 6.4 cannot follow into a component
    // (bound components, which would let it, come with Qt 6.5).
    // qmllint disable unqualified
    delegate: ItemDelegate {
        id: option
        required property var modelData
        required property int index
        objectName: box.objectName + "_" + option.modelData.value
        text: option.modelData.label
        width: box.width - 8
        implicitHeight: 40
        highlighted: box.highlightedIndex === option.index
        contentItem: PlainLabel {
            text: option.text
            font.pixelSize: 14
            font.weight: box.currentIndex === option.index ? Font.Bold : Font.Normal
            color: box.currentIndex === option.index ? Theme.primary : Theme.textPrimary
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 8
            color: option.highlighted || option.hovered ? Theme.primaryTint : "transparent"
        }
    }
    // qmllint enable unqualified
    popup: Popup {
        // Short: the style's longer grow-in ignores a choice made before it has finished.
        enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 90 } }
        exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 70 } }
        y: box.height + 4
        width: box.width
        padding: 4
        implicitHeight: implicitContentHeight + 8
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: box.popup.visible ? box.delegateModel : null
            currentIndex: box.highlightedIndex
        }
        background: Rectangle {
            radius: 10
            color: Theme.card
            border.color: Theme.border
            border.width: 1
        }
    }
}
