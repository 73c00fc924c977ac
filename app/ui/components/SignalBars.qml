import QtQuick
import Nimbo.Ui

// A fixed decoration: it does not reflect any measurement.
Row {
    spacing: 3
    height: 18
    Accessible.ignored: true
    Repeater {
        model: [6, 10, 14, 18]
        delegate: Rectangle {
            id: signalBar
            required property int modelData
            required property int index
            width: 4
            height: signalBar.modelData
            radius: 2
            anchors.bottom: parent ? parent.bottom : undefined
            color: signalBar.index < 3 ? Theme.primary : Theme.amber
        }
    }
}
