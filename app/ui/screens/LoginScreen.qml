import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// Sign-in and registration in one card beside the brand panel. The fields write through to the
// client's login form and follow it back: it starts in login mode with empty fields whenever the
// shell shows this screen, and clears what a mode switch or a finished registration leaves.
Item {
    id: screen
    objectName: "loginScreen"
    readonly property LoginForm form: Client.loginForm
    readonly property bool registering: screen.form.registering
    readonly property real availableWidth: Math.min(screen.width, 980)
    readonly property bool wide: screen.availableWidth >= 760

    // The screen opens ready for typing: focus in the e-mail field, Enter moving on to the next
    // field and, from the last one, submitting.
    Component.onCompleted: emailField.input.focus = true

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
                            onClicked: screen.form.setRegistering(false)
                        }
                        AuthModeButton {
                            objectName: "registerModeButton"
                            text: Client.text.register
                            iconName: "person_add"
                            current: screen.registering
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            onClicked: screen.form.setRegistering(true)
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
                    text: screen.form.email
                    error: screen.form.emailError
                    onTextChanged: screen.form.email = emailField.text
                    objectName: "emailField"
                    label: Client.text.email
                    icon: "mail"
                    inputHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    Layout.fillWidth: true
                    onSubmitted: passwordField.input.forceActiveFocus()
                }
                AuthField {
                    id: passwordField
                    text: screen.form.password
                    error: screen.form.passwordError
                    onTextChanged: screen.form.password = passwordField.text
                    objectName: "passwordField"
                    label: Client.text.password
                    icon: "lock"
                    obscured: true
                    Layout.fillWidth: true
                    onSubmitted: {
                        if (screen.registering)
                            confirmField.input.forceActiveFocus()
                        else
                            screen.form.submit()
                    }
                }
                AuthField {
                    id: confirmField
                    text: screen.form.confirmation
                    error: screen.form.confirmationError
                    onTextChanged: screen.form.confirmation = confirmField.text
                    objectName: "confirmPasswordField"
                    visible: screen.registering
                    label: Client.text.confirmPassword
                    icon: "verified_user"
                    obscured: true
                    Layout.fillWidth: true
                    onSubmitted: referralField.input.forceActiveFocus()
                }
                AuthField {
                    id: referralField
                    text: screen.form.referral
                    onTextChanged: screen.form.referral = referralField.text
                    objectName: "referralField"
                    visible: screen.registering
                    label: Client.text.referralCode
                    hint: Client.text.referralHint
                    icon: "card_giftcard"
                    Layout.fillWidth: true
                    onSubmitted: screen.form.submit()
                }

                PrimaryButton {
                    id: submitButton
                    objectName: "submitButton"
                    text: screen.registering ? Client.text.registerAndVerify : Client.text.loginAndBind
                    iconName: screen.registering ? "person_add" : "login"
                    working: screen.form.busy
                    enabled: !screen.form.busy
                    implicitHeight: 50
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    onClicked: screen.form.submit()
                }

                Flow {
                    spacing: 4
                    Layout.fillWidth: true
                    LinkButton {
                        objectName: "backToLoginButton"
                        visible: screen.registering
                        enabled: !screen.form.busy
                        iconName: "arrow_back"
                        text: Client.text.backToLogin
                        onClicked: screen.form.setRegistering(false)
                    }
                    LinkButton {
                        objectName: "resendVerificationButton"
                        visible: !screen.registering
                        enabled: !screen.form.busy
                        iconName: "mark_email_read"
                        text: Client.text.resendVerification
                        onClicked: screen.form.requestVerification()
                    }
                    LinkButton {
                        objectName: "forgotPasswordButton"
                        visible: !screen.registering
                        enabled: !screen.form.busy
                        iconName: "key"
                        text: Client.text.forgotPassword
                        onClicked: screen.form.requestPasswordReset()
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
