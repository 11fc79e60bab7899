import QtQuick
import QtQuick.Controls.Basic
import QtTest
import VeltoPid

// The login page on the window's page stack, against the fake service.
Item {
    id: root

    width: 800
    height: 800

    StackView {
        id: router

        anchors.fill: parent
        // Something beneath holds the keyboard focus, as the shell's fields do.
        initialItem: Item {
            TextInput {
                objectName: "beneath"
                width: 100
                height: 20
            }
        }
    }

    Component {
        id: loginComponent

        LoginScreen {}
    }

    TestCase {
        name: "LoginScreen"
        when: windowShown

        property var page: null

        function init() {
            testSupport.reset()
        }

        function cleanup() {
            testSupport.setLinksOpen(true)
            // A page that closed itself may still be animating out.
            tryCompare(router, "busy", false)
            router.pop(null, StackView.Immediate)
            page = null
        }

        function open() {
            page = router.push(loginComponent, {}, StackView.Immediate)
            verify(page)
            compare(router.depth, 2)
            return page
        }

        function child(name) {
            const item = findChild(page, name)
            verify(item, name)
            return item
        }

        function fill(identifier, password) {
            child("identifierField").text = identifier
            child("passwordField").text = password
        }

        // The message shown under a field, "" when none is.
        function errorShown(fieldName) {
            const message = findChild(child(fieldName), "fieldError")
            verify(message)
            return message.visible ? message.text : ""
        }

        function submit() {
            mouseClick(child("submitButton"))
        }

        function test_typingGoesToTheIdentifierField() {
            const beneath = findChild(router.get(0), "beneath")
            beneath.forceActiveFocus()
            verify(beneath.activeFocus)
            open()
            tryVerify(() => child("identifierField").activeFocus)
            keyClick(Qt.Key_A)
            compare(child("identifierField").text, "a")
            compare(beneath.text, "")
        }

        function test_validationOnSubmitOnly_data() {
            return [
                { tag: "both empty", identifier: "", password: "", identifierError: "请输入用户名或邮箱",
                  passwordError: "请输入密码" },
                { tag: "identifier of spaces", identifier: "   ", password: "secret",
                  identifierError: "请输入用户名或邮箱", passwordError: "" },
                { tag: "no password", identifier: "alice", password: "", identifierError: "",
                  passwordError: "请输入密码" },
            ]
        }

        function test_validationOnSubmitOnly(data) {
            open()
            fill(data.identifier, data.password)
            verify(!errorShown("identifierField"))
            verify(!errorShown("passwordField"))

            submit()
            compare(errorShown("identifierField"), data.identifierError)
            compare(errorShown("passwordField"), data.passwordError)
            compare(testSupport.requestCount("POST", "/auth/login"), 0)
            compare(router.depth, 2)
        }

        // Editing a field takes its message away; the other field keeps its own until edited too.
        function test_editingClearsTheFieldsError() {
            open()
            submit()
            compare(errorShown("identifierField"), "请输入用户名或邮箱")
            compare(errorShown("passwordField"), "请输入密码")

            child("identifierField").forceActiveFocus()
            keyClick(Qt.Key_A)
            compare(errorShown("identifierField"), "")
            compare(child("identifierField").hasError, false)
            compare(errorShown("passwordField"), "请输入密码")

            child("passwordField").forceActiveFocus()
            keyClick(Qt.Key_B)
            compare(errorShown("passwordField"), "")
            compare(testSupport.requestCount("POST", "/auth/login"), 0)
        }

        function test_sentAsTypedAndClosed_data() {
            return [
                { tag: "identifier trimmed", identifier: "  alice@example.com \t", password: "p@ss word",
                  sentIdentifier: "alice@example.com" },
                { tag: "password of spaces", identifier: "alice", password: "   ", sentIdentifier: "alice" },
                { tag: "password with spaces around", identifier: "alice", password: " secret ",
                  sentIdentifier: "alice" },
            ]
        }

        function test_sentAsTypedAndClosed(data) {
            testSupport.acceptLogin("alice")
            open()
            fill(data.identifier, data.password)
            submit()
            tryCompare(router, "depth", 1, 5000)
            compare(testSupport.requestCount("POST", "/auth/login"), 1)
            const body = testSupport.lastBody("/auth/login")
            compare(body.usernameOrEmail, data.sentIdentifier)
            compare(body.password, data.password)
            compare(body.rememberMe, true)
            verify(AuthController.state.signedIn)
        }

        function test_rememberMePreset_data() {
            return [
                { tag: "nothing stored", stored: "", toggle: false, sent: true },
                { tag: "false stored", stored: "false", toggle: false, sent: false },
                { tag: "false stored, checked again", stored: "false", toggle: true, sent: true },
                { tag: "true stored, unchecked", stored: "true", toggle: true, sent: false },
            ]
        }

        function test_rememberMePreset(data) {
            if (data.stored !== "")
                testSupport.storeSecret("remember_me", data.stored)
            testSupport.acceptLogin("alice")
            open()
            const box = child("rememberMeTile")
            tryCompare(box, "checked", data.stored !== "false")
            if (data.toggle)
                mouseClick(box)
            compare(box.checked, data.sent)
            fill("alice", "pw")
            submit()
            tryCompare(router, "depth", 1, 5000)
            compare(testSupport.lastBody("/auth/login").rememberMe, data.sent)
        }

        function verifyLoadingState() {
            verify(AuthController.state.loading)
            verify(!child("quickLoginButton").enabled)
            verify(!child("submitButton").enabled)
            compare(child("submitButton").text, "正在登录")
            verify(!child("rememberMeTile").enabled)
            verify(child("identifierField").enabled)
            verify(child("passwordField").enabled)
        }

        function test_buttonsDisabledWhileLoading() {
            testSupport.acceptLogin("alice", 600)
            open()
            verify(child("submitButton").enabled)
            compare(child("submitButton").text, "登录")
            fill("alice", "pw")
            submit()
            verifyLoadingState()

            // Neither the disabled button nor the keyboard starts a second attempt.
            mouseClick(child("submitButton"))
            child("passwordField").forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(router, "depth", 1, 5000)
            compare(testSupport.requestCount("POST", "/auth/login"), 1)
        }

        function test_opensWhileSigningIn() {
            // A sign-in already under way when the page opens, like the session restore at start.
            testSupport.acceptLogin("alice", 600)
            AuthController.submitLogin("alice", "pw", true)
            open()
            verifyLoadingState()
            tryCompare(router, "depth", 1, 5000)
        }

        function test_closesWhenUserAppears() {
            open()
            testSupport.signIn("demo")
            tryCompare(router, "depth", 1, 5000)
        }

        function test_staysOpenForUserAlreadySignedIn() {
            testSupport.signIn("demo")
            testSupport.answer("POST", "/auth/login", 401, { success: false, message: "invalid credentials" })
            open()
            fill("demo", "wrong")
            submit()
            tryCompare(child("errorBox"), "visible", true, 5000)
            compare(router.depth, 2)
        }

        function test_quickLogin_data() {
            return [
                { tag: "main application opened", opens: true, error: "" },
                { tag: "main application missing", opens: false,
                  error: "没有检测到 VeltoACG，请先安装主 APP；你仍可使用账号密码登录" },
            ]
        }

        function test_quickLogin(data) {
            testSupport.setLinksOpen(data.opens)
            const before = testSupport.openedLinks().length
            open()
            mouseClick(child("quickLoginButton"))
            const links = testSupport.openedLinks()
            compare(links.length, before + 1)
            verify(links[links.length - 1].startsWith("veltoacg://auth/authorize?"))
            tryCompare(child("errorBox"), "visible", data.error !== "")
            compare(child("errorText").text, data.error)
            compare(router.depth, 2)
        }

        function test_quickLoginInBrowser() {
            testSupport.offerSignInPage("https://acct.example/auth/sso/authorize")
            open()
            verify(!child("signInPageNotice").visible)
            mouseClick(child("quickLoginButton"))
            const links = testSupport.openedLinks()
            verify(links[links.length - 2].startsWith("veltoacg://auth/authorize?"))
            compare(links[links.length - 1],
                    links[links.length - 2].replace("veltoacg://auth/authorize", "https://acct.example/auth/sso/authorize"))
            tryCompare(child("signInPageNotice"), "visible", true)
            verify(!child("errorBox").visible)
            compare(router.depth, 2)
        }

        function test_errorBox() {
            testSupport.answer("POST", "/auth/login", 401, { success: false, message: "invalid credentials" })
            open()
            verify(!child("errorBox").visible)
            fill("alice", "wrong")
            submit()
            tryCompare(child("errorBox"), "visible", true, 5000)
            compare(child("errorText").text, "用户名、邮箱或密码错误，请重新输入")
            compare(router.depth, 2)

            // An error left from earlier is shown again on a page opened later...
            router.pop(null, StackView.Immediate)
            open()
            verify(child("errorBox").visible)
            compare(child("errorText").text, "用户名、邮箱或密码错误，请重新输入")

            // ...until the next attempt clears it as soon as it starts.
            testSupport.acceptLogin("alice", 300)
            fill("alice", "right")
            submit()
            verify(!child("errorBox").visible)
            tryCompare(router, "depth", 1, 5000)
        }

        function test_passwordVisibility() {
            open()
            const field = child("passwordField")
            const button = child("passwordVisibilityButton")
            compare(field.echoMode, TextInput.Password)
            compare(button.toolTip, "显示密码")
            mouseClick(button)
            compare(field.echoMode, TextInput.Normal)
            compare(button.toolTip, "隐藏密码")
            mouseClick(button)
            compare(field.echoMode, TextInput.Password)
        }

        function test_backButtonAndEscape_data() {
            return [
                { tag: "back button", escape: false },
                { tag: "Escape in the identifier field", escape: true }
            ]
        }

        function test_backButtonAndEscape(data) {
            open()
            if (data.escape) {
                tryVerify(() => child("identifierField").activeFocus)
                keyClick(Qt.Key_Escape)
            } else {
                mouseClick(child("backButton"))
            }
            tryCompare(router, "depth", 1)
        }
    }
}
