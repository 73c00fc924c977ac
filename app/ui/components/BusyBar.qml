import QtQuick
import Nimbo.Ui

// A thin indeterminate progress bar.
Rectangle {
    id: bar
    implicitHeight: 3
    color: Theme.primaryTint
    clip: true
    Accessible.role: Accessible.ProgressBar
    Accessible.name: "busy"

    Rectangle {
        id: runner
        width: bar.width * 0.3
        height: bar.height
        radius: height / 2
        color: Theme.primary
        NumberAnimation on x {
            running: bar.visible
            loops: Animation.Infinite
            from: -runner.width
            to: bar.width
            duration: 1200
            easing.type: Easing.InOutQuad
        }
    }
}
