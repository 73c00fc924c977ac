import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// Sign-in and registration in one card beside the brand panel. The screen is created anew
// whenever the shell shows it, so it always starts in login mode with empty fields.
Item {
    id: screen
    objectName: "loginScreen"
    // "login" or "register".
    property string mode: "login"
    readonly property bool registering: screen.mode === "register"
    readonly property real availableWidth: Math.min(screen.width, 980)
    readonly property bool wide: screen.availableWidth >= 760

    function switchMode(next) {
        if (next === screen.mode)
            return
        screen.mode = next
        passwordField.text = ""
        confirmField.text = ""
        emailField.error = ""
        passwordField.error = ""
        confirmField.error = ""
    }

    function submit() {
        const errors = screen.registering
            ? Client.submitRegister(emailField.text, passwordField.text, confirmField.text,
                                    referralField.text)
            : Client.submitLogin(emailField.text, passwordField.text)
        emailField.error = errors.email
        passwordField.error = errors.password
        confirmField.error = errors.confirmation
    }

    Connections {
        target: Client
        function onRegistrationFinished(created) {
            if (!created)
                return
            screen.mode = "login"
            passwordField.text = ""
            confirmField.text = ""
            referralField.text = ""
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, grid.implicitHeight + 40)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        GridLayout {
            id: grid
            objectName: "loginLayout"
            columns: screen.wide ? 2 : 1
            columnSpacing: 24
            rowSpacing: 16
            width: screen.availableWidth - 40
            x: (flick.width - grid.width) / 2
            y: Math.max(20, (flick.height - grid.implicitHeight) / 2)

            BrandPanel {
                id: brand
                compact: !screen.wide
                Layout.preferredWidth: screen.wide ? (grid.width - grid.columnSpacing) / 2 : grid.width
                Layout.fillHeight: screen.wide
                Layout.alignment: Qt.AlignTop
            }

            Card {
                id: authCard
                objectName: "authCard"
                padding: 28
                spacing: 14
                Layout.preferredWidth: screen.wide ? (grid.width - grid.columnSpacing) / 2 : grid.width
                Layout.alignment: Qt.AlignTop

                LanguageToggle {
                    compact: true
                    Layout.alignment: Qt.AlignRight
                }

                Rectangle {
                    objectName: "authModeTrack"
                    Layout.fillWidth: true
                    implicitHeight: 46
                    radius: 12
                    color: Theme.track
                    RowLayout {
                        anchors.fill: parent
                        anchors.margins: 4
                        spacing: 4
                        AuthModeButton {
                            objectName: "loginModeButton"
                            text: Client.text.login
                            iconName: "login"
                            current: !screen.registering
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            onClicked: screen.switchMode("login")
                        }
                        AuthModeButton {
                            objectName: "registerModeButton"
                            text: Client.text.register
                            iconName: "person_add"
                            current: screen.registering
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            onClicked: screen.switchMode("register")
                        }
                    }
                }

                ColumnLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    PlainLabel {
                        objectName: "authHeading"
                        text: screen.registering ? Client.text.createAccount : Client.text.loginClient
                        font.pixelSize: 22
                        font.bold: true
                        color: Theme.textPrimary
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    PlainLabel {
                        objectName: "authIntro"
                        text: screen.registering ? Client.text.registerIntro : Client.text.loginIntro
                        font.pixelSize: 13
                        color: Theme.textMuted
                        wrapMode: Text.Wrap
                        lineHeight: 1.2
                        Layout.fillWidth: true
                    }
                }

                AuthField {
                    id: emailField
                    objectName: "emailField"
                    label: Client.text.email
                    icon: "mail"
                    inputHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    Layout.fillWidth: true
                }
                AuthField {
                    id: passwordField
                    objectName: "passwordField"
                    label: Client.text.password
                    icon: "lock"
                    obscured: true
                    Layout.fillWidth: true
                    onSubmitted: screen.submit()
                }
                AuthField {
                    id: confirmField
                    objectName: "confirmPasswordField"
                    visible: screen.registering
                    label: Client.text.confirmPassword
                    icon: "verified_user"
                    obscured: true
                    Layout.fillWidth: true
                    onSubmitted: screen.submit()
                }
                AuthField {
                    id: referralField
                    objectName: "referralField"
                    visible: screen.registering
                    label: Client.text.referralCode
                    hint: Client.text.referralHint
                    icon: "card_giftcard"
                    Layout.fillWidth: true
                }

                PrimaryButton {
                    id: submitButton
                    objectName: "submitButton"
                    text: screen.registering ? Client.text.registerAndVerify : Client.text.loginAndBind
                    iconName: screen.registering ? "person_add" : "login"
                    working: Client.busy
                    enabled: !Client.busy
                    implicitHeight: 50
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    onClicked: screen.submit()
                }

                Flow {
                    spacing: 4
                    Layout.fillWidth: true
                    LinkButton {
                        objectName: "backToLoginButton"
                        visible: screen.registering
                        enabled: !Client.busy
                        iconName: "arrow_back"
                        text: Client.text.backToLogin
                        onClicked: screen.switchMode("login")
                    }
                    LinkButton {
                        objectName: "resendVerificationButton"
                        visible: !screen.registering
                        enabled: !Client.busy
                        iconName: "mark_email_read"
                        text: Client.text.resendVerification
                        onClicked: Client.requestVerification(emailField.text)
                    }
                    LinkButton {
                        objectName: "forgotPasswordButton"
                        visible: !screen.registering
                        enabled: !Client.busy
                        iconName: "key"
                        text: Client.text.forgotPassword
                        onClicked: Client.requestPasswordReset(emailField.text)
                    }
                }

                StatusNotice {
                    objectName: "authStatusNotice"
                    visible: Client.statusMessage.length > 0
                    message: Client.statusMessage
                    Layout.fillWidth: true
                }
            }
        }
    }
}
