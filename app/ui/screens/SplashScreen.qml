import QtQuick
import QtQuick.Controls
import Nimbo.Ui

// Shown while the stored session is loaded.
Rectangle {
    objectName: "splashScreen"
    color: Theme.page
    BusyIndicator {
        objectName: "splashSpinner"
        anchors.centerIn: parent
        running: true
    }
}
