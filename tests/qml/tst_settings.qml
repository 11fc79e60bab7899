import QtQuick
import QtQuick.Controls
import QtTest
import VeltoPid

// The settings section, the Pixiv cookie dialog and the update dialog, in the whole window against the
// fake service.
TestCase {
    id: testCase

    property var window: null

    function part(name) {
        const item = findChild(window.contentItem, name)
        verify(item, name)
        return item
    }

    function row(name) {
        const item = part(name)
        return {
            "item": item,
            "title": findChild(item, "rowTitle").text,
            "subtitle": findChild(item, "rowSubtitle").text
        }
    }

    function clickItem(item) {
        const centre = item.mapToItem(window.contentItem, item.width / 2, item.height / 2)
        mouseClick(window.contentItem, centre.x, centre.y)
    }

    function signInAs(user) {
        const tokens = { "token": "a1", "refreshToken": "r1", "refreshTokenExpiresAt": "2030-01-01T00:00:00Z",
                         "user": user }
        testSupport.answer("POST", "/auth/login", 200, { "success": true, "data": tokens })
        testSupport.answer("GET", "/api/auth/me", 200, { "success": true, "data": { "mainUser": user } })
        AuthController.submitLogin(user.username, "pw", true)
        tryCompare(AuthController.state, "signedIn", true)
    }

    function answerCookie(status, delayMs) {
        testSupport.answer("GET", "/api/pixiv/cookie", 200, { "success": true, "data": status }, delayMs || 0)
    }

    // Opens the cookie dialog with `status` freshly loaded.
    function openCookieDialog(status) {
        answerCookie(status)
        CookieStatusProvider.invalidate()
        clickItem(part("cookieRow"))
        tryCompare(CookieStatusProvider, "reloading", false)
        tryCompare(CookieStatusProvider, "hasValue", true)
        verify(findDialog("cookieInput"))
    }

    // Opens the cookie dialog (nothing bound) or an update dialog for `update` from the settings screen
    // and returns it once open.
    function openFromSettings(kind, update) {
        let dialog = null
        if (kind === "cookie") {
            testSupport.signIn("demo")
            answerCookie({ "bound": false })
            CookieStatusProvider.invalidate()
            dialog = settingsScreen().openCookieDialog()
            tryCompare(CookieStatusProvider, "reloading", false)
            tryCompare(CookieStatusProvider, "hasValue", true)
        } else {
            dialog = settingsScreen().showUpdate("1.0.0+1", update)
        }
        verify(dialog)
        tryCompare(dialog, "opened", true)
        return dialog
    }

    function settingsScreen() {
        // The section is built the first time it is selected.
        NavigationIndex.index = NavigationIndex.Settings
        return part("settingsScreen")
    }

    // The open dialog holding an item named `name` (dialogs live in the window's overlay).
    function findDialog(name) {
        const overlay = window.Overlay.overlay
        for (let i = 0; i < overlay.children.length; ++i) {
            const found = findChild(overlay.children[i], name)
            if (found)
                return overlay.children[i]
        }
        return null
    }

    function dialogPart(name) {
        const overlay = window.Overlay.overlay
        for (let i = 0; i < overlay.children.length; ++i) {
            const found = findChild(overlay.children[i], name)
            if (found)
                return found
        }
        verify(false, name)
    }

    function init() {
        testSupport.reset()
        window = createTemporaryObject(mainWindow, testCase)
        verify(window)
        NavigationIndex.index = 2
        waitForRendering(window.contentItem)
    }

    function test_accountRows_data() {
        return [
            { tag: "signed out", user: null, visible: ["signedOutRow"], hidden: ["signedInRow", "cookieRow"],
              title: "未登录", subtitle: "登录后可同步历史和绑定 Pixiv Cookie" },
            { tag: "user name only", user: { "id": "7", "username": "alice" }, visible: ["signedInRow", "cookieRow"],
              hidden: ["signedOutRow"], title: "alice", subtitle: "@alice" },
            { tag: "with e-mail and nickname",
              user: { "id": "8", "username": "bob", "nickname": "Bobby", "email": "bob@example.com" },
              visible: ["signedInRow", "cookieRow"], hidden: ["signedOutRow"], title: "Bobby",
              subtitle: "bob@example.com" }
        ]
    }

    function test_accountRows(data) {
        if (data.user)
            signInAs(data.user)
        for (const name of data.visible)
            verify(part(name).visible, name)
        for (const name of data.hidden)
            verify(!part(name).visible, name)
        const account = row(data.user ? "signedInRow" : "signedOutRow")
        compare(account.title, data.title)
        compare(account.subtitle, data.subtitle)
        verify(!part("authError").visible)
        compare(part("accountSection").width, Math.min(900, part("settingsFlickable").width - 16))
    }

    function test_signInAndOutFromTheAccountRow() {
        testSupport.acceptLogin("demo", 500)
        const button = part("settingsLoginButton")
        compare(button.text, "登录")
        AuthController.submitLogin("demo", "pw", true)
        tryCompare(button, "text", "正在登录")
        verify(!button.enabled)
        tryCompare(AuthController.state, "signedIn", true)
        waitForRendering(window.contentItem)
        clickItem(part("signOutButton"))
        tryCompare(AuthController.state, "signedIn", false)
        verify(part("signedOutRow").visible)
        compare(testSupport.requestCount("POST", "/api/auth/logout"), 1)
    }

    function test_authErrorShowsInTheDangerColour() {
        testSupport.answer("POST", "/auth/login", 401, { "success": false, "message": "用户名或密码错误" })
        AuthController.submitLogin("demo", "wrong", true)
        tryCompare(AuthController.state, "loading", false)
        const error = part("authError")
        verify(error.visible)
        compare(error.text, AuthController.state.error)
        compare(error.color, Theme.danger)
    }

    function test_cacheModeAndFolder() {
        compare(row("folderRow").subtitle, "每次下载时选择")
        const picker = part("cacheModePicker")
        compare(picker.model, ["短期缓存", "只代理", "长期保存"])
        compare(picker.currentText, "短期缓存")
        compare(row("cacheModeRow").subtitle, "7 天内重复下载更快")
        picker.activated(2)
        compare(SettingsController.state.defaultCacheMode, "keep")
        compare(picker.currentText, "长期保存")
        compare(row("cacheModeRow").subtitle, "保留到手动清理")
        picker.activated(-1)
        compare(SettingsController.state.defaultCacheMode, "keep")
        SettingsController.chooseCacheMode("temporary")

        // The folder row asks for a folder; the choice shows at once.
        const folder = testSupport.useDownloadFolder()
        clickItem(part("folderRow"))
        tryCompare(SettingsController.state, "downloadDirectory", folder)
        compare(row("folderRow").subtitle, folder)
    }

    // The two saving choices: off at first, switched by their rows and by the switches, shown as stored.
    function test_savingChoices_data() {
        return [
            { tag: "skip existing", row: "skipExistingRow", toggle: "skipExistingSwitch", key: "skipExisting" },
            { tag: "work information", row: "metadataRow", toggle: "metadataSwitch", key: "saveMetadata" }
        ]
    }

    function test_savingChoices(data) {
        const flick = part("settingsFlickable")
        const target = part(data.row)
        // Brought into view as a user would scroll to it.
        flick.contentY = Math.max(0, Math.min(target.mapToItem(flick.contentItem, 0, 0).y - 40,
                                              flick.contentHeight - flick.height))
        waitForRendering(window.contentItem)
        compare(SettingsController.state[data.key], false)
        compare(part(data.toggle).checked, false)
        clickItem(target)
        compare(SettingsController.state[data.key], true)
        compare(part(data.toggle).checked, true)
        clickItem(part(data.toggle))
        compare(SettingsController.state[data.key], false)
        // Changed through the controller rather than the switch, the switch follows.
        if (data.key === "skipExisting")
            SettingsController.setSkipExisting(true)
        else
            SettingsController.setSaveMetadata(true)
        compare(part(data.toggle).checked, true)
        if (data.key === "skipExisting")
            SettingsController.setSkipExisting(false)
        else
            SettingsController.setSaveMetadata(false)
    }

    function test_aboutRows() {
        compare(UpdateCheck.currentVersion, "1.0.0+1")
        // The same form as the update dialog's current version.
        compare(row("versionRow").subtitle, "版本 1.0.0+1 · 配置来自服务器")
        compare(row("updateRow").subtitle, "暂未配置当前平台更新")
        testSupport.announceUpdate({ "version": "9.0.0", "downloadUrl": "https://example.com/setup.exe" })
        compare(row("updateRow").subtitle, "远程版本 9.0.0")
        // The privacy row does nothing when tapped.
        clickItem(part("privacyRow"))
        compare(findDialog("updateDownload"), null)
    }

    // The version row tells where the configuration in force came from; its tooltip names the address.
    function test_versionRowTellsConfigSource_data() {
        return [
            { tag: "fetched", source: "remote", text: "配置来自服务器" },
            { tag: "service down, document kept", source: "cache", text: "配置来自本地缓存" },
            { tag: "service down, kept document unreadable", source: "builtIn", text: "使用内置配置" }
        ]
    }

    function test_versionRowTellsConfigSource(data) {
        settingsScreen()
        testSupport.loadConfigFrom(data.source)
        const versionRow = part("versionRow")
        const subtitle = findChild(versionRow, "rowSubtitle")
        tryCompare(subtitle, "text", "版本 1.0.0+1 · " + data.text)
        const tip = findChild(versionRow, "rowToolTip")
        verify(tip)
        // Hidden until the pointer rests on the row (AppToolTip's hover is covered with the history badge).
        verify(!tip.visible)
        compare(tip.text, testSupport.configUrl())
        // Back to the served document: the service works again for the tests that follow.
        testSupport.loadConfigFrom("remote")
        tryCompare(subtitle, "text", "版本 1.0.0+1 · 配置来自服务器")
    }

    function test_updateCheckOnDemand_data() {
        return [
            { tag: "newer", windows: { "version": "1.1.0", "downloadUrl": "https://example.com/a.exe" },
              dialog: true },
            { tag: "no address counts as none", windows: { "version": "9.0.0", "downloadUrl": "" }, dialog: false },
            { tag: "equal in number", windows: { "version": "1.0.0.1", "downloadUrl": "https://example.com/a.exe" },
              dialog: false },
            { tag: "nothing announced", windows: {}, dialog: false }
        ]
    }

    function test_updateCheckOnDemand(data) {
        testSupport.announceUpdate(data.windows)
        clickItem(part("updateRow"))
        const notice = part("notice")
        if (data.dialog) {
            tryVerify(() => findDialog("updateDownload") !== null)
            compare(dialogPart("latestVersionCard").version, data.windows.version)
            clickItem(dialogPart("updateLater"))
            tryVerify(() => !findDialog("updateDownload"))
        } else {
            tryCompare(notice, "text", "当前已经是最新版本")
            tryCompare(notice, "visible", true)
            compare(findDialog("updateDownload"), null)
        }
        // The check fetched the configuration again.
        compare(testSupport.requestCount("GET", "/veltopid.txt"), 1)
    }

    // The start-up check with a given version of this build.
    function test_startupCheck_data() {
        return [
            { tag: "1.2.0 vs 1.2.0+5", latest: "1.2.0", current: "1.2.0+5", shown: false },
            { tag: "1.10.0 vs 1.9.9+1", latest: "1.10.0", current: "1.9.9+1", shown: true },
            { tag: "same", latest: "1.0.0+1", current: "1.0.0+1", shown: false }
        ]
    }

    function test_startupCheck(data) {
        testSupport.announceUpdate({ "version": data.latest, "downloadUrl": "https://example.com/a.exe" })
        const check = createTemporaryObject(startupCheck, window.contentItem, { "currentVersion": data.current })
        verify(!check.done)
        // The check waits for a frame.
        window.width = window.width + 1
        tryCompare(check, "done", true)
        compare(check.dialog !== null, data.shown)
        if (check.dialog) {
            compare(check.dialog.title, "发现新版本 " + data.latest)
            compare(dialogPart("currentVersionCard").version, data.current)
            check.dialog.close()
        }
    }

    function test_updateDialog_data() {
        return [
            { tag: "optional with changes", force: false, changelog: ["修复下载", "更快的解析"] },
            { tag: "required without changes", force: true, changelog: [] }
        ]
    }

    function test_updateDialog(data) {
        const screen = settingsScreen()
        const dialog = screen.showUpdate("1.0.0+1", {
            "version": "2.0.0", "downloadUrl": "https://example.com/setup.exe",
            "changelog": data.changelog, "forceUpdate": data.force
        })
        tryCompare(dialog, "opened", true)
        compare(dialog.title, "发现新版本 2.0.0")
        compare(dialogPart("currentVersionCard").version, "1.0.0+1")
        compare(dialogPart("currentVersionCard").muted, true)
        compare(dialogPart("latestVersionCard").muted, false)
        compare(dialogPart("changelog").visible, data.changelog.length > 0)
        compare(dialogPart("requiredWarning").visible, data.force)
        compare(dialogPart("updateLater").visible, !data.force)

        // Download hands the address over and keeps the dialog open.
        const opened = testSupport.openedLinks().length
        clickItem(dialogPart("updateDownload"))
        compare(testSupport.openedLinks().length, opened + 1)
        compare(testSupport.openedLinks()[opened], "https://example.com/setup.exe")
        verify(dialog.visible)

        // Escape and a click outside close only an optional update.
        keyClick(Qt.Key_Escape)
        mouseClick(window.contentItem, 5, 5)
        if (data.force) {
            wait(200)
            verify(dialog.visible)
            compare(dialog.closePolicy, Popup.NoAutoClose)
            dialog.close()
        } else {
            tryVerify(() => !findDialog("updateDownload"))
        }
    }

    function test_cookieDialogStatus_data() {
        return [
            { tag: "bound with name", status: { "bound": true, "pixivUserId": "11", "pixivUserName": "pix",
                                                "cookieFingerprint": "ab:cd" },
              text: "已绑定 pix", fingerprint: true, deletable: true },
            { tag: "bound with id only", status: { "bound": true, "pixivUserId": "11" },
              text: "已绑定 11", fingerprint: false, deletable: true },
            { tag: "bound with neither", status: { "bound": true }, text: "已绑定 ", fingerprint: false,
              deletable: true },
            { tag: "not bound", status: { "bound": false, "cookieFingerprint": "ef" }, text: "尚未绑定",
              fingerprint: true, deletable: false }
        ]
    }

    function test_cookieDialogStatus(data) {
        testSupport.signIn("demo")
        openCookieDialog(data.status)
        compare(dialogPart("cookieStatusText").text, data.text)
        compare(dialogPart("cookieStatusIcon").color, data.status.bound ? Theme.success : Theme.warning)
        compare(dialogPart("cookieFingerprint").visible, data.fingerprint)
        compare(dialogPart("cookieDelete").visible, data.deletable)
        clickItem(dialogPart("cookieClose"))
        tryVerify(() => !findDialog("cookieInput"))
    }

    function test_cookieStatusFailure() {
        testSupport.signIn("demo")
        testSupport.answer("GET", "/api/pixiv/cookie", 500, { "success": false, "message": "服务暂不可用" })
        CookieStatusProvider.invalidate()
        clickItem(part("cookieRow"))
        tryCompare(CookieStatusProvider, "hasError", true)
        tryCompare(dialogPart("cookieStatusError"), "text", "状态读取失败：服务暂不可用")
        verify(!dialogPart("cookieInput").visible)
        verify(!dialogPart("cookieDelete").visible)
        verify(dialogPart("cookieSave").visible)
        clickItem(dialogPart("cookieClose"))
        tryVerify(() => !findDialog("cookieInput"))
    }

    function test_cookieLengthRule_data() {
        return [
            { tag: "nine inside spaces", input: "   123456789  ", sent: false },
            { tag: "ten inside spaces", input: "  1234567890 \n", sent: true }
        ]
    }

    function test_cookieLengthRule(data) {
        testSupport.signIn("demo")
        openCookieDialog({ "bound": false })
        testSupport.answer("PUT", "/api/pixiv/cookie", 200, { "success": true, "data": { "bound": true } })
        const field = dialogPart("cookieInput")
        field.text = data.input
        clickItem(dialogPart("cookieSave"))
        if (data.sent) {
            tryCompare(field, "text", "")
            compare(testSupport.lastBodyOf("PUT", "/api/pixiv/cookie").cookie, "1234567890")
            verify(!dialogPart("cookieError").visible)
        } else {
            compare(dialogPart("cookieError").text, "Cookie 内容至少需要 10 个字符")
            compare(dialogPart("cookieError").color, Theme.danger)
            compare(testSupport.requestCount("PUT", "/api/pixiv/cookie"), 0)
            compare(field.text, data.input)
        }
        clickItem(dialogPart("cookieClose"))
        tryVerify(() => !findDialog("cookieInput"))
    }

    function test_cookieSaveAndDelete() {
        testSupport.signIn("demo")
        openCookieDialog({ "bound": true, "pixivUserName": "pix" })
        // While a save runs: "保存中", and both save and delete are disabled; close still works.
        testSupport.answer("PUT", "/api/pixiv/cookie", 500, { "success": false, "message": "Cookie 无效" }, 300)
        dialogPart("cookieInput").text = "PHPSESSID=abcdef123456"
        clickItem(dialogPart("cookieSave"))
        compare(dialogPart("cookieSave").text, "保存中")
        verify(!dialogPart("cookieSave").enabled)
        verify(!dialogPart("cookieDelete").enabled)
        verify(dialogPart("cookieClose").enabled)
        tryCompare(dialogPart("cookieSave"), "text", "保存")
        compare(dialogPart("cookieError").text, "Cookie 无效")
        compare(dialogPart("cookieInput").text, "PHPSESSID=abcdef123456")

        // A successful delete keeps the save's message and, once reloaded, hides "删除".
        testSupport.answer("DELETE", "/api/pixiv/cookie", 200, { "success": true, "data": {} })
        answerCookie({ "bound": false })
        clickItem(dialogPart("cookieDelete"))
        tryCompare(dialogPart("cookieStatusText"), "text", "尚未绑定")
        verify(!dialogPart("cookieDelete").visible)
        compare(dialogPart("cookieError").text, "Cookie 无效")
        compare(testSupport.requestCount("DELETE", "/api/pixiv/cookie"), 1)
        clickItem(dialogPart("cookieClose"))
        tryVerify(() => !findDialog("cookieInput"))
    }

    // A failure whose answer carries an empty message still reads as a failure.
    function test_cookieFailureWithoutMessage_data() {
        return [
            { tag: "save", method: "PUT", button: "cookieSave" },
            { tag: "delete", method: "DELETE", button: "cookieDelete" }
        ]
    }

    function test_cookieFailureWithoutMessage(data) {
        testSupport.signIn("demo")
        openCookieDialog({ "bound": true, "pixivUserName": "pix" })
        testSupport.answer(data.method, "/api/pixiv/cookie", 500, { "success": false, "message": "" })
        const field = dialogPart("cookieInput")
        field.text = "PHPSESSID=abcdef123456"
        clickItem(dialogPart(data.button))
        tryCompare(dialogPart("cookieSave"), "text", "保存")
        compare(testSupport.requestCount(data.method, "/api/pixiv/cookie"), 1)
        compare(dialogPart("cookieError").text, "请求失败，请稍后重试")
        verify(dialogPart("cookieError").visible)
        compare(field.text, "PHPSESSID=abcdef123456")
        verify(dialogPart("cookieDelete").visible)
        clickItem(dialogPart("cookieClose"))
        tryVerify(() => !findDialog("cookieInput"))
    }

    function test_cookieErrorGoesOnceTheFieldIsEdited() {
        testSupport.signIn("demo")
        openCookieDialog({ "bound": false })
        const field = dialogPart("cookieInput")
        field.text = "short"
        clickItem(dialogPart("cookieSave"))
        const error = dialogPart("cookieError")
        verify(error.visible)
        field.forceActiveFocus()
        field.cursorPosition = field.length
        keyClick(Qt.Key_A)
        compare(field.text, "shorta")
        verify(!error.visible)
        compare(field.background.border.color, Theme.lineStrong)
        clickItem(dialogPart("cookieClose"))
        tryVerify(() => !findDialog("cookieInput"))
    }

    // The wide and narrow layouts build their own sections; a dialog opened from settings belongs to the
    // window and goes on working after the change.
    function test_dialogsOutliveALayoutChange_data() {
        return [
            { tag: "cookie, wide to narrow", dialog: "cookie", from: 1280, to: 800 },
            { tag: "required update, narrow to wide", dialog: "update", from: 800, to: 1280 }
        ]
    }

    function test_dialogsOutliveALayoutChange(data) {
        const shell = part("appShell")
        window.width = data.from
        tryCompare(shell, "wide", data.from >= 900)
        const dialog = openFromSettings(data.dialog, {
            "version": "2.0.0", "downloadUrl": "https://example.com/setup.exe", "forceUpdate": true
        })
        const before = part("settingsScreen")
        let sectionGone = false
        before.Component.destruction.connect(() => sectionGone = true)

        window.width = data.to
        tryCompare(shell, "wide", data.to >= 900)
        tryVerify(() => sectionGone, 5000, "the old section is destroyed")
        verify(part("settingsScreen") !== before)
        verify(findDialog(data.dialog === "cookie" ? "cookieInput" : "updateDownload"))
        verify(dialog.visible)

        // Its bindings and handlers still work.
        if (data.dialog === "cookie") {
            answerCookie({ "bound": true, "pixivUserName": "pix" })
            CookieStatusProvider.invalidate()
            tryCompare(dialogPart("cookieStatusText"), "text", "已绑定 pix")
        } else {
            compare(dialogPart("latestVersionCard").version, "2.0.0")
            const opened = testSupport.openedLinks().length
            clickItem(dialogPart("updateDownload"))
            compare(testSupport.openedLinks().length, opened + 1)
        }
        dialog.close()
        tryVerify(() => !findDialog(data.dialog === "cookie" ? "cookieInput" : "updateDownload"))
    }

    // In the smallest window a dialog keeps to it: the content as wide as the frame, the buttons inside,
    // and content taller than the window scrolls between the title and the buttons.
    function test_dialogsFitASmallWindow_data() {
        const changelog = []
        for (let i = 1; i <= 40; ++i)
            changelog.push("第 " + i + " 项：下载与解析的一处改进")
        return [
            { tag: "update with 40 changes", dialog: "update", changelog: changelog, content: "changelog",
              button: "updateDownload", scrolls: true },
            { tag: "cookie", dialog: "cookie", content: "cookieInput", button: "cookieSave", scrolls: false }
        ]
    }

    function test_dialogsFitASmallWindow(data) {
        window.width = 360
        window.height = 480
        tryCompare(part("appShell"), "wide", false)
        const dialog = openFromSettings(data.dialog, {
            "version": "2.0.0", "downloadUrl": "https://example.com/setup.exe", "changelog": data.changelog
        })
        waitForRendering(window.contentItem)
        const overlay = window.Overlay.overlay
        const inside = (item, left, top, right, bottom) => {
            const at = item.mapToItem(overlay, 0, 0)
            return at.x >= left - 0.5 && at.y >= top - 0.5 && at.x + item.width <= right + 0.5
                && at.y + item.height <= bottom + 0.5
        }
        verify(inside(dialog.background, 0, 0, window.width, window.height), "the frame is inside the window")
        verify(inside(dialogPart(data.button), dialog.x, dialog.y, dialog.x + dialog.width,
                      dialog.y + dialog.height), "the button is inside the frame")
        const content = dialogPart(data.content)
        const at = content.mapToItem(overlay, 0, 0)
        verify(at.x + content.width <= dialog.x + dialog.width - dialog.rightPadding + 0.5,
               "the content is no wider than the frame")

        const scroller = dialog.contentItem
        compare(scroller.contentHeight > scroller.height, data.scrolls)
        if (data.scrolls) {
            mouseWheel(scroller, scroller.width / 2, scroller.height / 2, 0, -120)
            tryVerify(() => scroller.contentY > 0, 5000, "the content scrolls")
            verify(inside(dialogPart(data.button), dialog.x, dialog.y, dialog.x + dialog.width,
                          dialog.y + dialog.height), "the button stays in place")
        }
        dialog.close()
        tryVerify(() => !findDialog(data.button))
    }

    function test_cookieAnswerAfterClosingOnlyRefreshesTheStatus() {
        testSupport.signIn("demo")
        openCookieDialog({ "bound": false })
        testSupport.answer("PUT", "/api/pixiv/cookie", 200, { "success": true, "data": { "bound": true } }, 300)
        answerCookie({ "bound": true, "pixivUserName": "pix" })
        dialogPart("cookieInput").text = "PHPSESSID=abcdef123456"
        clickItem(dialogPart("cookieSave"))
        clickItem(dialogPart("cookieClose"))
        tryVerify(() => !findDialog("cookieInput"))
        tryVerify(() => CookieStatusProvider.value.bound === true)
        compare(CookieStatusProvider.value.pixivUserName, "pix")
    }

    name: "Settings"
    when: windowShown

    Component {
        id: mainWindow

        Main {}
    }

    Component {
        id: startupCheck

        StartupUpdateCheck {}
    }
}
