import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Nimbo.Ui

// The main window. The shell picks the screen from the client's state: the splash while the
// stored session loads, the login screen without a sign-in, the dashboard with one.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "Nimbo Client"
    width: 1280
    height: 720
    minimumWidth: 400
    minimumHeight: 480
    visible: false
    color: Theme.page

    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.foreground: Theme.textPrimary

    Behavior on color { ColorAnimation { duration: Theme.animationMs } }

    Loader {
        id: shell
        objectName: "shell"
        anchors.fill: parent
        // The loaded screen's own focus (the login screen's e-mail field) becomes the window's.
        focus: true
        // By file, so that a screen's types are loaded only when it is first shown: a start
        // into the dashboard never loads the login screen and the reverse.
        source: Client.phase === "splash" ? "screens/SplashScreen.qml"
              : Client.phase === "login" ? "screens/LoginScreen.qml" : "screens/DashboardScreen.qml"
    }

    // While the login screen waits for the user, the dashboard's types are compiled on the QML
    // loader thread, so that signing in only has to build the screen and the window does not
    // stop to read and compile them.
    readonly property Component dashboardTypes: Client.phase === "login"
        ? Qt.createComponent("screens/DashboardScreen.qml", Component.Asynchronous) : null

    // Made when first needed: most sessions never see a question or a snack message.
    Loader {
        objectName: "promptLoader"
        active: Client.prompt.active
        source: "components/PromptDialog.qml"
    }
    Loader {
        id: snackLoader
        objectName: "snackLoader"
        active: false
        source: "components/Snackbar.qml"
    }
    Connections {
        target: Client
        function onSnackRequested(message, error) {
            snackLoader.active = true
            // Loader.item is a plain QObject to the linter; a type assertion on it misbehaves
            // at run time on Qt 6.4.
            snackLoader.item.show(message, error) // qmllint disable type
        }
    }
}
