import QtQuick
import QtQuick.Controls
import QtTest
import VeltoPid

// The history section in the whole window against the fake service: how rows read, the login panel, the
// states of the list, reloading, the staggered reveal and a tap that looks the artwork up again.
TestCase {
    id: testCase

    property var window: null

    function part(name) {
        const item = findChild(window.contentItem, name)
        verify(item, name)
        return item
    }

    function clickItem(item) {
        const centre = item.mapToItem(window.contentItem, item.width / 2, item.height / 2)
        mouseClick(window.contentItem, centre.x, centre.y)
    }

    function answerHistory(items, delayMs) {
        testSupport.answer("GET", "/api/pixiv/history", 200, { "success": true, "data": items }, delayMs || 0)
    }

    // Signs in and shows exactly `items` (the history value lives for the whole run, so it is reloaded).
    function showHistory(items) {
        answerHistory(items)
        if (!AuthController.state.signedIn)
            testSupport.signIn("demo")
        HistoryProvider.invalidate()
        tryCompare(HistoryProvider, "loading", false)
        tryCompare(HistoryProvider, "reloading", false)
        compare(HistoryProvider.value.length, items.length)
        waitForRendering(window.contentItem)
    }

    function items(count) {
        const list = []
        for (let i = 0; i < count; ++i)
            list.push({ "pixivId": String(1000 + i), "lastUsedAt": "2024-03-07T06:05:00Z", "title": "作品 " + i })
        return list
    }

    function init() {
        testSupport.reset()
        window = createTemporaryObject(mainWindow, testCase)
        verify(window)
        NavigationIndex.index = 1
        waitForRendering(window.contentItem)
    }

    // The machine runs eight hours ahead of UTC (TZ=Asia/Shanghai).
    function test_rowTexts_data() {
        return [
            { tag: "full", item: { "pixivId": "123456789", "title": "星空", "authorName": "alice",
                                   "lastUsedAt": "2024-03-07T06:05:00Z" },
              badge: "#789", title: "星空", subtitle: "alice · 03-07 14:05" },
            { tag: "short id, nothing else", item: { "pixivId": "42", "lastUsedAt": "yesterday" },
              badge: "#42", title: "Pixiv #42", subtitle: "" },
            { tag: "local time", item: { "pixivId": "1234", "authorName": "bob", "lastUsedAt": "2024-03-07T06:05:00" },
              badge: "#234", title: "Pixiv #1234", subtitle: "bob · 03-07 06:05" },
            { tag: "offset, no author", item: { "pixivId": "555", "title": "x", "lastUsedAt": "2024-12-31T23:30:00-02:00" },
              badge: "#555", title: "x", subtitle: "01-01 09:30" }
        ]
    }

    function test_rowTexts(data) {
        showHistory([data.item])
        const tile = part("historyTile0")
        compare(findChild(tile, "historyBadge").text, data.badge)
        compare(findChild(tile, "historyTitle").text, data.title)
        compare(findChild(tile, "historySubtitle").text, data.subtitle)
        verify(tile.height >= 72)
    }

    // The badge shows the last digits only; hovering it shows the whole ID.
    function test_badgeToolTipShowsTheWholeId() {
        showHistory([{ "pixivId": "123456789", "title": "星空", "lastUsedAt": "2024-03-07T06:05:00Z" }])
        const tile = part("historyTile0")
        const tip = findChild(tile, "historyBadgeToolTip")
        verify(tip)
        verify(!tip.visible)
        const badge = findChild(tile, "historyBadge")
        mouseMove(badge, badge.width / 2, badge.height / 2)
        tryCompare(tip, "visible", true)
        compare(tip.text, "PID 123456789")
        mouseMove(window.contentItem, 1, 1)
        tryCompare(tip, "visible", false)
    }

    function test_longTitleTakesTwoLinesAtMost() {
        showHistory([{ "pixivId": "7", "title": "很长的标题".repeat(60) }])
        const title = findChild(part("historyTile0"), "historyTitle")
        compare(title.lineCount, 2)
        verify(title.truncated)
    }

    function test_signedOutShowsTheLoginPanel() {
        verify(!part("historyRefresh").visible)
        verify(part("historyLoginRequired").visible)
        verify(!part("historyList").visible)
        const button = part("historyLoginButton")
        compare(button.text, "登录 Velto 账户")
        clickItem(button)
        const router = part("router")
        tryCompare(router, "depth", 2)
        router.pop(null, StackView.Immediate)

        // While a sign-in runs the button says so and does nothing.
        testSupport.acceptLogin("demo", 500)
        AuthController.submitLogin("demo", "pw", true)
        tryCompare(button, "text", "正在登录")
        verify(!button.enabled)
        clickItem(button)
        compare(router.depth, 1)
        tryCompare(AuthController.state, "signedIn", true)
        verify(part("historyRefresh").visible)
        verify(!part("historyLoginRequired").visible)
    }

    // Nothing is asked while signed out; a sign-in loads the list, and another account never sees the
    // first one's list or Pixiv cookie status.
    function test_historyAndCookieStatusFollowTheSignedInUser() {
        compare(AuthController.state.signedIn, false)
        part("historyScreen")
        waitForRendering(window.contentItem)
        HistoryProvider.invalidate()
        CookieStatusProvider.invalidate()
        compare(testSupport.requestCount("GET", "/api/pixiv/history"), 0)

        answerHistory([{ "pixivId": "1111", "title": "甲的作品" }])
        testSupport.answer("GET", "/api/pixiv/cookie", 200, { "success": true, "data": { "bound": true, "pixivUserName": "甲" } })
        testSupport.signIn("alice")
        tryCompare(HistoryProvider, "hasValue", true)
        compare(HistoryProvider.value[0].pixivId, "1111")
        verify(!part("historyScreen").failed)
        tryCompare(CookieStatusProvider, "hasValue", true)
        compare(CookieStatusProvider.value.pixivUserName, "甲")

        AuthController.signOut()
        tryCompare(AuthController.state, "signedIn", false)
        compare(HistoryProvider.hasValue, false)
        compare(CookieStatusProvider.hasValue, false)
        const asked = testSupport.requestCount("GET", "/api/pixiv/history")

        answerHistory([{ "pixivId": "2222", "title": "乙的作品" }])
        testSupport.answer("GET", "/api/pixiv/cookie", 200, { "success": true, "data": { "bound": false } })
        compare(testSupport.requestCount("GET", "/api/pixiv/history"), asked)
        testSupport.signIn("bob")
        tryCompare(HistoryProvider, "hasValue", true)
        compare(HistoryProvider.value.length, 1)
        compare(HistoryProvider.value[0].pixivId, "2222")
        tryCompare(CookieStatusProvider, "hasValue", true)
        compare(CookieStatusProvider.value.bound, false)
        tryVerify(() => findChild(part("historyScreen"), "historyTile0") !== null)
    }

    function test_listStates_data() {
        return [
            { tag: "failure", status: 500, body: { "success": false, "message": "服务暂不可用" },
              shown: "historyError", text: "历史加载失败：服务暂不可用" },
            { tag: "empty", status: 200, body: { "success": true, "data": [] },
              shown: "historyEmpty", text: "还没有查询记录" }
        ]
    }

    function test_listStates(data) {
        testSupport.answer("GET", "/api/pixiv/history", data.status, data.body)
        testSupport.signIn("demo")
        HistoryProvider.invalidate()
        tryCompare(HistoryProvider, "reloading", false)
        tryCompare(part(data.shown), "visible", true)
        compare(part(data.shown).text, data.text)
        verify(!part("historyList").visible)
        verify(!part("historyFirstLoad").visible)
    }

    function test_refreshKeepsTheOldListUntilTheNewOneArrives() {
        showHistory([{ "pixivId": "1", "title": "旧的" }])
        answerHistory([{ "pixivId": "2", "title": "新的" }], 400)
        clickItem(part("historyRefresh"))
        verify(HistoryProvider.reloading)
        compare(findChild(part("historyTile0"), "historyTitle").text, "旧的")
        verify(!part("historyFirstLoad").visible)
        // The rows are made anew for the new list.
        tryVerify(() => findChild(part("historyTile0"), "historyTitle").text === "新的")
    }

    function test_pullAndF5Reload() {
        showHistory([{ "pixivId": "1", "title": "旧的" }])
        answerHistory([{ "pixivId": "2", "title": "新的" }], 400)
        const before = testSupport.requestCount("GET", "/api/pixiv/history")
        const flick = part("historyFlickable")
        mouseDrag(flick, flick.width / 2, 40, 0, 300, Qt.LeftButton, Qt.NoModifier, 20)
        const indicator = part("historyPullIndicator")
        tryCompare(indicator, "visible", true)
        compare(indicator.strokeWidth, 2.5)
        // The indicator stays until the reload has finished.
        verify(HistoryProvider.reloading)
        tryCompare(HistoryProvider, "reloading", false)
        tryCompare(indicator, "visible", false)
        compare(testSupport.requestCount("GET", "/api/pixiv/history"), before + 1)
        keyClick(Qt.Key_F5)
        verify(HistoryProvider.reloading)
        tryCompare(HistoryProvider, "reloading", false)
        compare(testSupport.requestCount("GET", "/api/pixiv/history"), before + 2)
    }

    function test_rowsRevealOneAfterAnother() {
        showHistory(items(10))
        // A fresh window, whose rows are all made at once for the list already loaded.
        window = createTemporaryObject(mainWindow, testCase)
        waitForRendering(window.contentItem)
        const first = part("historyTile0")
        const tenth = part("historyTile9")
        // Each row waits index × 25 ms; the check is on order, not on the wall clock, which a
        // loaded machine stretches and the animation clock does not follow.
        compare(tenth.revealDelay, 225)
        tryCompare(tenth, "revealed", true, 2000)
        verify(first.revealed)
        verify(first.revealedAt > 0)
        verify(first.revealedAt <= tenth.revealedAt)
        verify(part("historyTile5").revealedAt <= tenth.revealedAt)
        tryCompare(tenth, "opacity", 1)

        // Rows made again in place for new data stay shown.
        showHistory(items(10).reverse())
        const again = part("historyTile9")
        verify(again !== tenth)
        compare(again.revealed, true)
        compare(again.opacity, 1)
    }

    function test_tapLooksUpAtOnceOnTheResolveSection() {
        SettingsController.chooseCacheMode("keep")
        showHistory([{ "pixivId": "100003", "title": "样例" }])
        testSupport.serveArtwork("100003", 2, 500)
        NavigationIndex.index = 0
        const field = part("searchField")
        field.text = "还在这里"
        NavigationIndex.index = 1
        tryCompare(part("historyTile0"), "opacity", 1)
        clickItem(part("historyTile0"))
        compare(NavigationIndex.index, 0)
        verify(ResolveController.state.loading)
        compare(field.text, "还在这里")
        tryCompare(ResolveController.state, "loading", false)
        compare(testSupport.lastBody("/api/pixiv/resolve").input, "100003")
        compare(testSupport.lastBody("/api/pixiv/resolve").cacheMode, "keep")
        SettingsController.chooseCacheMode("temporary")
    }

    name: "History"
    when: windowShown

    Component {
        id: mainWindow

        Main {}
    }
}
