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
        sourceComponent: Client.phase === "splash" ? splashComponent
                       : Client.phase === "login" ? loginComponent : dashboardComponent
    }

    Component { id: splashComponent; SplashScreen {} }
    Component { id: loginComponent; LoginScreen {} }
    Component { id: dashboardComponent; DashboardScreen {} }

    // Made when first needed: most sessions never see a question or a snack message.
    Loader {
        objectName: "promptLoader"
        active: Client.prompt.title !== undefined
        sourceComponent: PromptDialog {}
    }
    Loader {
        id: snackLoader
        objectName: "snackLoader"
        active: false
        sourceComponent: Snackbar {}
    }
    Connections {
        target: Client
        function onSnackRequested(message) {
            snackLoader.active = true
            snackLoader.item.show(message)
        }
    }
}
