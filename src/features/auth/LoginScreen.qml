import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VeltoPid

// The full-window sign-in page: quick login through the main application, or a user name or e-mail
// address and a password. It does no account work itself and closes as soon as a user is signed in.
Rectangle {
    id: screen

    objectName: "loginScreen"

    property bool obscurePassword: true
    property bool rememberMe: true
    // Set by submit() only: the fields are never checked while typing, and an edit clears its field's.
    property string identifierError: ""
    property string passwordError: ""

    readonly property bool loading: AuthController.state.loading
    property bool wasSignedIn: false
    property bool closed: false

    function submit() {
        const identifier = identifierField.text.trim()
        const password = passwordField.text
        identifierError = identifier.length === 0 ? "请输入用户名或邮箱" : ""
        passwordError = password.length === 0 ? "请输入密码" : ""
        if (identifierError === "" && passwordError === "")
            AuthController.submitLogin(identifier, password, rememberMe)
    }

    // Closes the page when the stack has a page below it.
    function close() {
        const view = StackView.view
        if (closed || !view || StackView.index < 1)
            return
        closed = true
        // Pops this page together with anything pushed over it.
        view.pop(view.get(StackView.index - 1, StackView.DontLoad))
    }

    color: Theme.black

    // Escape leaves the page as its back button does; the fields pass it on.
    Keys.onEscapePressed: close()

    Connections {
        target: AuthController
        function onRememberMeRead(rememberMe) { screen.rememberMe = rememberMe }
    }

    Component.onCompleted: {
        wasSignedIn = AuthController.state.signedIn
        AuthController.readRememberMe()
        identifierField.forceActiveFocus()
    }
    // The page stack gives the keyboard focus to the page once it is on top (focus asked for before
    // then is lost to the page beneath): hand it on to the identifier field.
    onActiveFocusChanged: {
        if (activeFocus)
            identifierField.forceActiveFocus()
    }

    // Closes on the change from nobody to a user, whichever way the sign-in happened.
    Connections {
        target: AuthController

        function onStateChanged() {
            const signedIn = AuthController.state.signedIn
            if (signedIn && !screen.wasSignedIn)
                screen.close()
            screen.wasSignedIn = signedIn
        }
    }

    Flickable {
        id: scroller

        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, form.implicitHeight)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: form

            x: 32
            y: Math.max(0, (scroller.height - implicitHeight) / 2)
            width: scroller.width - 64
            spacing: 0

            PulsingLogo {
                objectName: "pulsingLogo"
                Layout.alignment: Qt.AlignHCenter
            }

            Text {
                Layout.topMargin: 28
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "VeltoPID"
                color: Theme.white
                font.family: Theme.fontFamily
                font.pixelSize: 28
                font.weight: 800
                font.letterSpacing: -0.5
            }

            Text {
                Layout.topMargin: 8
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "使用与 VeltoACG 相同的账号登录"
                color: Theme.hint
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.letterSpacing: 1.5
            }

            FilledButton {
                objectName: "quickLoginButton"
                Layout.topMargin: 40
                Layout.fillWidth: true
                enabled: !screen.loading
                iconName: "bolt_rounded"
                text: "使用 VeltoACG 快速登录"
                onClicked: AuthController.beginQuickLogin()
            }

            Text {
                objectName: "signInPageNotice"
                Layout.topMargin: 10
                Layout.fillWidth: true
                visible: AuthController.signInPageOpened && !AuthController.state.hasError
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "已在浏览器中打开登录页面，登录后将自动回到 VeltoPID"
                color: Theme.muted
                font: Theme.bodyMedium
            }

            RowLayout {
                Layout.topMargin: 24
                Layout.fillWidth: true
                spacing: 12

                Divider {
                    Layout.fillWidth: true
                }
                Text {
                    text: "或使用账号密码登录"
                    color: Theme.hint
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
                Divider {
                    Layout.fillWidth: true
                }
            }

            AppTextField {
                id: identifierField

                objectName: "identifierField"
                Layout.topMargin: 24
                Layout.fillWidth: true
                label: "用户名或邮箱"
                placeholderText: "请输入用户名或邮箱"
                leadingIcon: "person_outlined"
                errorText: screen.identifierError
                // A corrected field is not red any more; the next submit checks it again.
                onTextChanged: screen.identifierError = ""
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                Keys.onReturnPressed: passwordField.forceActiveFocus()
                Keys.onEnterPressed: passwordField.forceActiveFocus()
            }

            AppTextField {
                id: passwordField

                objectName: "passwordField"
                Layout.topMargin: 14
                Layout.fillWidth: true
                label: "密码"
                placeholderText: "请输入密码"
                leadingIcon: "password_rounded"
                errorText: screen.passwordError
                onTextChanged: screen.passwordError = ""
                echoMode: screen.obscurePassword ? TextInput.Password : TextInput.Normal
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                Keys.onReturnPressed: if (!screen.loading) screen.submit()
                Keys.onEnterPressed: if (!screen.loading) screen.submit()
                trailing: IconButton {
                    objectName: "passwordVisibilityButton"
                    iconName: screen.obscurePassword ? "visibility_rounded" : "visibility_off_rounded"
                    iconColor: Theme.muted
                    toolTip: screen.obscurePassword ? "显示密码" : "隐藏密码"
                    onClicked: screen.obscurePassword = !screen.obscurePassword
                }
            }

            CheckTile {
                objectName: "rememberMeTile"
                Layout.fillWidth: true
                enabled: !screen.loading
                checked: screen.rememberMe
                text: "保持登录"
                subtitle: "使用更长有效期的刷新令牌"
                onToggled: screen.rememberMe = checked
            }

            // The last failure of an account operation, until the next operation replaces it.
            Item {
                objectName: "errorBox"
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                Layout.fillWidth: true
                visible: AuthController.state.hasError
                implicitHeight: errorRow.implicitHeight + 20

                Rectangle {
                    width: 3
                    height: parent.height
                    color: Theme.danger
                }

                Row {
                    id: errorRow

                    x: 12
                    y: 10
                    width: parent.width - 24
                    spacing: 8

                    AppIcon {
                        id: errorIcon

                        name: "error_rounded"
                        size: 20
                        color: Theme.danger
                    }
                    Text {
                        objectName: "errorText"
                        width: errorRow.width - errorIcon.width - errorRow.spacing
                        text: AuthController.state.error
                        color: Theme.danger
                        font: Theme.bodyMedium
                        wrapMode: Text.Wrap
                    }
                }
            }

            FilledButton {
                objectName: "submitButton"
                Layout.topMargin: 12
                Layout.fillWidth: true
                enabled: !screen.loading
                busy: screen.loading
                iconName: "login_rounded"
                text: screen.loading ? "正在登录" : "登录"
                onClicked: screen.submit()
            }
        }
    }

    IconButton {
        objectName: "backButton"
        x: 4
        y: 4
        iconName: "arrow_back_rounded"
        onClicked: screen.close()
    }
}
