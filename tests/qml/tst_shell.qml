import QtQuick
import QtQuick.Controls
import QtTest
import VeltoPid

// The application window: its two layouts, navigation, the drawer and the user-centre button.
TestCase {
    id: testCase

    property var window: null

    function shellItem() {
        return findChild(window.contentItem, "appShell")
    }

    function router() {
        return findChild(window.contentItem, "router")
    }

    function part(name) {
        return findChild(shellItem(), name)
    }

    function resize(width) {
        window.width = width
        tryCompare(shellItem(), "width", width)
        waitForRendering(window.contentItem)
    }

    function clickItem(item) {
        const centre = item.mapToItem(window.contentItem, item.width / 2, item.height / 2)
        mouseClick(window.contentItem, centre.x, centre.y)
    }

    function openDrawer() {
        clickItem(part("menuButton"))
        verify(shellItem().drawerOpen)
        tryCompare(shellItem(), "drawerValue", 1)
    }

    function init() {
        testSupport.reset()
        window = createTemporaryObject(mainWindow, testCase)
        verify(window)
        waitForRendering(window.contentItem)
    }

    function test_layoutThreshold_data() {
        return [
            { tag: "900 is wide", width: 900, wide: true },
            { tag: "899 is narrow", width: 899, wide: false },
            { tag: "1280 is wide", width: 1280, wide: true },
            { tag: "360 is narrow", width: 360, wide: false }
        ]
    }

    function test_layoutThreshold(data) {
        resize(data.width)
        compare(shellItem().wide, data.wide)
        compare(part("wideLayout") !== null, data.wide)
        compare(part("narrowLayout") !== null, !data.wide)
        // Tabs and side panel only in the wide layout, the drawer button only in the narrow one.
        compare(part("navTab0") !== null, data.wide)
        compare(part("sidePanel") !== null, data.wide)
        // The drawer exists only in the narrow layout.
        compare(part("drawerPanel") !== null, !data.wide)
        compare(part("menuButton").visible, !data.wide)
        if (data.wide) {
            compare(part("sidePanel").width, 280)
            compare(part("sectionStack").width, data.width - 280)
        } else {
            compare(part("sectionStack").width, data.width)
        }
    }

    // A start must not build the narrow layout while the shell still has no width, only to replace it.
    function test_noLayoutIsBuiltBeforeTheShellHasItsWidth() {
        const shell = createTemporaryObject(bareShell, testCase)
        compare(shell.layoutName, "")
        compare(findChild(shell, "narrowLayout"), null)
        compare(findChild(shell, "wideLayout"), null)
        shell.width = 1280
        verify(findChild(shell, "wideLayout"))
        compare(findChild(shell, "narrowLayout"), null)
        shell.width = 800
        verify(findChild(shell, "narrowLayout"))
        tryVerify(() => findChild(shell, "wideLayout") === null)
    }

    function test_sectionsFollowTheIndexAndStayBuiltOnceShown() {
        resize(1280)
        const stack = part("sectionStack")
        const home = part("homeScreen")
        // Only the section on screen is built at start.
        compare(part("historyScreen"), null)
        compare(part("settingsScreen"), null)
        clickItem(part("navTab1"))
        compare(NavigationIndex.index, 1)
        compare(stack.currentIndex, 1)
        const history = part("historyScreen")
        verify(history)
        verify(history.visible)
        compare(part("settingsScreen"), null)
        // Switching sections keeps every section shown so far; only the selected one shows.
        compare(part("homeScreen"), home)
        verify(!home.visible)
        compare(part("navTab1").selected, true)
        compare(part("navTab0").selected, false)
        // The side panel shows tags only for the resolve section.
        compare(part("sidePanel").showTags, false)
        clickItem(part("navTab2"))
        const settings = part("settingsScreen")
        verify(settings.visible)
        verify(!history.visible)
        NavigationIndex.index = 0
        compare(part("sidePanel").showTags, true)
        verify(home.visible)
        compare(part("historyScreen"), history)
        compare(part("settingsScreen"), settings)
        verify(!history.visible && !settings.visible)
    }

    function test_layoutChangeRebuildsSectionsAndKeepsSelection() {
        resize(1280)
        NavigationIndex.index = 2
        const wideHome = part("homeScreen")
        resize(800)
        compare(part("sectionStack").currentIndex, 2)
        verify(part("homeScreen") !== wideHome)
        verify(part("settingsScreen").visible)
    }

    // Scrolls `flick` to its end with the mouse wheel over its middle, as a user would.
    function scrollToEnd(flick) {
        const centre = flick.mapToItem(window.contentItem, flick.width / 2, flick.height / 2)
        for (let i = 0; i < 200 && !flick.atYEnd; ++i) {
            mouseWheel(window.contentItem, centre.x, centre.y, 0, -480)
            tryVerify(() => !flick.moving)
        }
        verify(flick.atYEnd)
        verify(flick.contentY > 0)
    }

    // Each section scrolled to its end leaves the bar on top: its tabs, the user button and (narrow)
    // the menu button take the clicks, and nothing beneath them does.
    function test_scrolledSectionsLeaveTheBarUsable_data() {
        return [
            { tag: "home, wide", width: 1280, section: 0, flick: "homeFlickable" },
            { tag: "home, narrow", width: 600, section: 0, flick: "homeFlickable" },
            { tag: "history, wide", width: 1280, section: 1, flick: "historyFlickable" },
            { tag: "history, narrow", width: 600, section: 1, flick: "historyFlickable" },
            { tag: "settings, wide", width: 1280, section: 2, flick: "settingsFlickable" },
            { tag: "settings, narrow", width: 600, section: 2, flick: "settingsFlickable" }
        ]
    }

    function test_scrolledSectionsLeaveTheBarUsable(data) {
        window.height = 520
        resize(data.width)
        testSupport.signIn("demo")
        const history = []
        for (let i = 0; i < 20; ++i)
            history.push({ "pixivId": String(500000 + i), "title": "作品 " + i, "lastUsedAt": "2024-03-07T06:05:00Z" })
        testSupport.answer("GET", "/api/pixiv/history", 200, { "success": true, "data": history })
        testSupport.serveArtwork("100003", 30)
        ResolveController.submit("100003", "temporary")
        tryCompare(ResolveController.state, "loading", false)
        NavigationIndex.index = data.section
        if (data.section === 1)
            tryCompare(HistoryProvider, "hasValue", true)
        const flick = part(data.flick)
        tryVerify(() => flick.contentHeight > flick.height)
        scrollToEnd(flick)
        waitForRendering(window.contentItem)

        // The section draws only in its own area.
        const stack = part("sectionStack")
        const bar = part("topBar")
        verify(stack.mapToItem(window.contentItem, 0, 0).y >= bar.height - 0.5)

        const other = (data.section + 1) % 3
        if (data.width >= 900) {
            clickItem(part("navTab" + other))
            compare(NavigationIndex.index, other)
        } else {
            clickItem(part("menuButton"))
            verify(shellItem().drawerOpen)
            tryCompare(shellItem(), "drawerValue", 1)
            clickItem(findChild(part("drawerPanel"), "navTile" + other))
            compare(NavigationIndex.index, other)
            tryCompare(shellItem(), "drawerValue", 0)
        }
        // Signed in, the user button selects the settings section; nothing opened a page.
        clickItem(part("userCenterButton"))
        compare(NavigationIndex.index, 2)
        compare(router().depth, 1)
    }

    function test_escapeClosesTheDrawer() {
        resize(600)
        clickItem(part("menuButton"))
        verify(shellItem().drawerOpen)
        keyClick(Qt.Key_Escape)
        verify(!shellItem().drawerOpen)
        tryCompare(shellItem(), "drawerValue", 0)
    }

    function test_choosingASectionClosesTheDrawer_data() {
        return [
            { tag: "the selected one", index: 0 },
            { tag: "history", index: 1 },
            { tag: "settings", index: 2 }
        ]
    }

    function test_choosingASectionClosesTheDrawer(data) {
        resize(800)
        compare(NavigationIndex.index, 0)
        openDrawer()
        clickItem(part("navTile" + data.index))
        compare(NavigationIndex.index, data.index)
        compare(part("sectionStack").currentIndex, data.index)
        verify(!shellItem().drawerOpen)
        tryCompare(shellItem(), "drawerValue", 0)
        verify(!part("drawerScrim").visible)
    }

    function test_drawerGeometry() {
        resize(800)
        const shell = shellItem()
        const drawer = part("drawerPanel")
        const content = part("narrowContent")
        compare(drawer.x, -260)
        verify(!part("drawerAdSlot").active)
        openDrawer()
        compare(drawer.x, 0)
        compare(drawer.width, 260)
        verify(part("drawerAdSlot").active)
        // Moved right by 83.2, then scaled to 0.92 about the middle of the left edge.
        const leftMiddle = content.mapToItem(shell, 0, content.height / 2)
        fuzzyCompare(leftMiddle.x, 0.92 * 83.2, 0.01)
        fuzzyCompare(leftMiddle.y, content.height / 2, 0.01)
        const bottomRight = content.mapToItem(shell, content.width, content.height)
        fuzzyCompare(bottomRight.x, 0.92 * (83.2 + content.width), 0.01)
        fuzzyCompare(shell.cornerRadius, 24, 0.001)
        // Half with the blur; deeper where software rendering has no blur to draw.
        fuzzyCompare(part("contentDim").opacity, part("narrowLayout").effects ? 0.5 : 0.75, 0.001)
        compare(part("menuButton").open, true)
    }

    function test_drawerFadeRunsOnTheFirstSeventyPercent() {
        const shell = (resize(800), shellItem())
        shell.drawerValue = 0.7
        fuzzyCompare(shell.fade, 1, 0.0001)
        shell.drawerValue = 0.35
        verify(shell.fade > 0.5 && shell.fade < 1)
        verify(shell.slide < shell.fade)
        shell.drawerValue = 0
    }

    function test_reversingMidwayGoesBackFromWhereItIs() {
        resize(800)
        const shell = shellItem()
        shell.toggleDrawer()
        tryVerify(() => shell.drawerValue > 0.3 && shell.drawerValue < 0.8)
        const before = shell.drawerValue
        shell.toggleDrawer()
        // Neither a jump to either end nor further on: it turns back where it was.
        const reached = shell.drawerValue
        verify(reached > 0.2 && reached <= before + 0.05, "turned back at " + reached + " from " + before)
        verify(!shell.drawerOpen)
        tryCompare(shell, "drawerValue", 0)
    }

    function test_tapOnDimmedContentClosesDrawerAndReachesNothing() {
        resize(800)
        openDrawer()
        // The user-centre button lies under the tap-to-close layer: it must not open the login page.
        clickItem(part("userCenterButton"))
        verify(!shellItem().drawerOpen)
        compare(router().depth, 1)
        compare(NavigationIndex.index, 0)
        tryCompare(shellItem(), "drawerValue", 0)
        // Once closed the content takes taps again.
        clickItem(part("userCenterButton"))
        tryCompare(router(), "depth", 2)
    }

    function test_userCentre_data() {
        return [
            { tag: "signed out, wide", width: 1280, signedIn: false },
            { tag: "signed in, wide", width: 1280, signedIn: true },
            { tag: "signed out, narrow", width: 800, signedIn: false },
            { tag: "signed in, narrow", width: 800, signedIn: true }
        ]
    }

    function test_userCentre(data) {
        resize(data.width)
        if (data.signedIn)
            testSupport.signIn("demo")
        clickItem(part("userCenterButton"))
        if (data.signedIn) {
            compare(NavigationIndex.index, 2)
            compare(router().depth, 1)
        } else {
            compare(NavigationIndex.index, 0)
            compare(router().depth, 2)
            verify(router().currentItem instanceof LoginScreen)
        }
    }

    function test_toolTipFollowsSignIn() {
        resize(1280)
        const button = part("userCenterButton")
        compare(button.toolTipText, "用户中心")
        compare(button.Accessible.name, "用户中心")
        testSupport.signIn("demo")
        compare(button.toolTipText, "demo")
        compare(button.Accessible.name, "demo")
        AuthController.signOut()
        tryCompare(button, "toolTipText", "用户中心")
    }

    function test_menuButtonSwapsIcons() {
        resize(800)
        const menu = findChild(part("menuButton"), "menuIcon")
        const close = findChild(part("menuButton"), "closeIcon")
        verify(menu.visible && !close.visible)
        clickItem(part("menuButton"))
        // Both turn while they swap, then only the close icon stays.
        verify(menu.visible && close.visible)
        tryVerify(() => !part("menuButton").swapping)
        verify(!menu.visible && close.visible)
    }

    // The transitions are checked through their own animations, and the shell beneath through every
    // change it sees while a page goes in and out: nothing here depends on how fast the machine is.
    function test_pageTransition() {
        const shell = shellItem()
        const stack = router()
        const checks = [
            { name: "pushEnterOpacity", property: "opacity", from: 0, to: 1,
              curve: Theme.easeOutCubic },
            { name: "pushEnterRise", property: "y", from: stack.rise, to: 0,
              curve: Theme.easeOutCubic },
            { name: "popExitOpacity", property: "opacity", from: 1, to: 0,
              curve: Theme.easeInCubic },
            { name: "popExitRise", property: "y", from: 0, to: stack.rise,
              curve: Theme.easeInCubic }
        ]
        for (const check of checks) {
            const run = stack.pageAnimations[check.name]
            verify(run, check.name)
            compare(run.property, check.property)
            compare(run.from, check.from)
            compare(run.to, check.to)
            compare(run.duration, Theme.pageTransitionDuration)
            compare(run.easing.type, Easing.BezierSpline)
            compare(run.easing.bezierCurve, check.curve)
        }
        fuzzyCompare(stack.rise, 0.02 * stack.height, 0.001)

        // The shell beneath neither fades nor moves, nor hides before the new page is in.
        let shellChanges = 0
        const noteChange = () => ++shellChanges
        shell.opacityChanged.connect(noteChange)
        shell.yChanged.connect(noteChange)
        const page = window.openLogin()
        verify(page)
        verify(shell.visible)
        tryCompare(stack, "busy", false)
        compare(page.opacity, 1)
        compare(page.y, 0)

        stack.pop()
        verify(stack.busy)
        tryCompare(stack, "busy", false)
        compare(stack.depth, 1)
        shell.opacityChanged.disconnect(noteChange)
        shell.yChanged.disconnect(noteChange)
        compare(shellChanges, 0)
        compare(shell.opacity, 1)
        compare(shell.y, 0)
    }

    function test_appMarkFallback_data() {
        return [
            { tag: "bundled image", source: "qrc:/assets/icon/velto_pid.png", fallback: false },
            { tag: "missing image", source: "qrc:/assets/icon/missing.png", fallback: true }
        ]
    }

    function test_appMarkFallback(data) {
        if (data.fallback)
            ignoreWarning(new RegExp("Failed to get image from provider: image://rounded/"))
        const mark = createTemporaryObject(appMark, window.contentItem, { source: data.source, size: 40 })
        tryVerify(() => mark.fallback === data.fallback && (data.fallback || mark.imageStatus === Image.Ready))
        compare(findChild(mark, "fallbackAppMark").visible, data.fallback)
    }

    name: "Shell"
    when: windowShown

    Component {
        id: mainWindow

        Main {}
    }

    Component {
        id: bareShell

        AppShell {
            height: 800
        }
    }

    Component {
        id: appMark

        AppMark {}
    }
}
