import QtQuick
import QtQuick.Controls
import QtTest
import VeltoPid

// The resolve section in the whole window against the fake service: layout rules, the lookup's states,
// the download banner, and the viewer opened from a tile.
TestCase {
    id: testCase

    property var window: null

    function shellItem() {
        return findChild(window.contentItem, "appShell")
    }

    function part(name) {
        const item = findChild(shellItem(), name)
        verify(item, name)
        return item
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

    function search(text) {
        const field = part("searchField")
        field.forceActiveFocus()
        field.text = text
        keyClick(Qt.Key_Return)
    }

    // Leaves the screen without an artwork, as at start (the context lives for the whole run).
    function clearArtwork() {
        ResolveController.submit("", "temporary")
        compare(ResolveController.state.hasArtwork, false)
    }

    // A flight of a picture between a tile and the viewer still on its way (a landed one is deleted a
    // moment later).
    function flightInSight() {
        const children = window.Overlay.overlay.children
        for (let i = 0; i < children.length; ++i) {
            if (children[i].objectName === "heroFlight" && children[i].flying)
                return true
        }
        return false
    }

    function showArtwork(pages) {
        const artwork = testSupport.serveArtwork("100003", pages)
        search("100003")
        tryCompare(ResolveController.state, "loading", false)
        verify(ResolveController.state.hasArtwork)
        // New tiles stand on one another until the grid has placed them, and a click then taps them all.
        const grid = part("pageGrid")
        tryVerify(() => !isPolishScheduled(grid))
        // Notices that came or went with the lookup have settled, so that the tiles rest where they are.
        tryVerify(() => part("noticeArea").height === part("noticeArea").childrenRect.height)
        return artwork
    }

    // Opens the viewer on `index` of an artwork of `pages` pages through its tile, once the flight in has
    // landed; returns the viewer.
    function openViewer(pages, index) {
        resize(1280)
        showArtwork(pages)
        const tile = part("pageTile" + index)
        tryCompare(findChild(tile, "tilePicture"), "status", Image.Ready)
        clickItem(tile)
        const router = findChild(window.contentItem, "router")
        tryCompare(router, "depth", 2)
        tryCompare(router, "busy", false)
        tryVerify(() => !flightInSight(), 5000)
        return router.currentItem
    }

    function flights() {
        const children = window.Overlay.overlay.children
        const found = []
        for (let i = 0; i < children.length; ++i) {
            if (children[i].objectName === "heroFlight" && children[i].flying)
                found.push(children[i])
        }
        return found
    }

    function notice() {
        const item = findChild(window.contentItem, "notice")
        verify(item, "notice")
        return item
    }

    function init() {
        testSupport.reset()
        window = createTemporaryObject(mainWindow, testCase)
        verify(window)
        waitForRendering(window.contentItem)
    }

    function test_columnsFollowTheGridWidth_data() {
        return [
            { tag: "639", width: 639, columns: 2 },
            { tag: "640", width: 640, columns: 3 },
            { tag: "999", width: 999, columns: 3 },
            { tag: "1000", width: 1000, columns: 4 }
        ]
    }

    function test_columnsFollowTheGridWidth(data) {
        const view = createTemporaryObject(artworkView, window.contentItem, {
            "width": data.width,
            "artwork": testSupport.serveArtwork("7", 9)
        })
        compare(view.columns, data.columns)
        const first = findChild(view, "pageTile0")
        const nextRow = findChild(view, "pageTile" + data.columns)
        const last = findChild(view, "pageTile" + (data.columns - 1))
        // Spacing 12, tiles 0.72 as wide as high, the row filling the grid's width.
        fuzzyCompare(first.width, (data.width - 12 * (data.columns - 1)) / data.columns, 0.01)
        fuzzyCompare(first.width / first.height, 0.72, 0.001)
        fuzzyCompare(last.x + last.width, data.width, 0.01)
        compare(nextRow.x, 0)
        fuzzyCompare(nextRow.y, first.height + 12, 0.01)
    }

    function test_marginsAndInlineTagsFollowTheWindow_data() {
        return [
            { tag: "900", width: 900, margin: 20, inlineTags: false },
            { tag: "901", width: 901, margin: 40, inlineTags: false },
            { tag: "899", width: 899, margin: 20, inlineTags: true }
        ]
    }

    function test_marginsAndInlineTagsFollowTheWindow(data) {
        resize(data.width)
        showArtwork(3)
        const home = part("homeScreen")
        compare(home.margin, data.margin)
        const panel = part("searchPanel")
        compare(panel.mapToItem(home, 0, 0).x, data.margin)
        compare(panel.width, home.width - 2 * data.margin)
        compare(part("artworkView").x, data.margin)
        compare(part("inlineTags").visible, data.inlineTags)
        // The side panel carries the tags in the wide layout.
        if (data.width >= 900)
            tryCompare(part("sideTags"), "visible", true)
    }

    function test_emptyInputShowsTheHintAndTheEmptyState() {
        showArtwork(2)
        search("   ")
        const error = part("resolveError")
        verify(error.visible)
        compare(findChild(error, "bannerMessage").text, "请输入 Pixiv PID 或作品链接")
        verify(part("emptyState").visible)
        verify(!part("artworkView").visible)
        compare(testSupport.requestCount("POST", "/api/pixiv/resolve"), 1)
    }

    function test_firstLookupShowsTheRingAndLaterOnesOnlyTheButton() {
        clearArtwork()
        testSupport.serveArtwork("100003", 2, 400)
        search("100003")
        verify(part("firstLookupRing").visible)
        verify(!part("emptyState").visible)
        compare(part("searchButton").text, "正在解析")
        verify(!part("searchButton").enabled)
        tryCompare(ResolveController.state, "loading", false)
        verify(!part("firstLookupRing").visible)
        verify(part("artworkView").visible)

        // A second lookup keeps the artwork and its tiles; only the button shows it.
        const tile = part("pageTile0")
        search("100004")
        verify(ResolveController.state.loading)
        compare(part("searchButton").text, "正在解析")
        verify(!part("firstLookupRing").visible)
        verify(part("artworkView").visible)
        compare(part("pageTile0"), tile)
        // Enter does nothing while a lookup runs.
        keyClick(Qt.Key_Return)
        tryCompare(ResolveController.state, "loading", false)
        compare(testSupport.requestCount("POST", "/api/pixiv/resolve"), 2)
        compare(part("searchButton").text, "解析作品")
        compare(testSupport.lastBody("/api/pixiv/resolve").input, "100004")
        compare(testSupport.lastBody("/api/pixiv/resolve").cacheMode, SettingsController.state.defaultCacheMode)
    }

    function test_downloadBanner_data() {
        return [
            { tag: "clean run", failing: [], colour: Theme.success, icon: "check_circle_rounded",
              text: "全部原图已保存", retry: false },
            { tag: "2 of 5 failing", failing: [1, 3], colour: Theme.warning, icon: "warning_rounded",
              text: "完成，2 张保存失败", retry: true }
        ]
    }

    function test_downloadBanner(data) {
        testSupport.signIn("demo")
        const artwork = showArtwork(5)
        testSupport.useDownloadFolder()
        for (const index of data.failing)
            testSupport.answer("GET", artwork.pages[index].downloadUrl, 500, { "success": false, "message": "坏了" })
        clickItem(part("saveAllButton"))
        const banner = part("downloadBanner")
        verify(banner.visible)
        tryCompare(DownloadController.state, "isDownloading", false)
        compare(banner.color, data.colour)
        compare(part("downloadBannerBar").color, data.colour)
        verify(part("downloadBannerIcon").source.toString().indexOf(data.icon) >= 0)
        compare(part("downloadBannerText").text, data.text)
        compare(part("retryFailed").visible, data.retry)
        verify(!part("cancelDownload").visible)
        verify(!part("downloadProgress").visible)
        compare(testSupport.downloadedFiles().length, 5 - data.failing.length)
    }

    function test_downloadBannerWhileSaving() {
        testSupport.signIn("demo")
        const artwork = showArtwork(3)
        testSupport.useDownloadFolder()
        testSupport.answer("GET", artwork.pages[1].downloadUrl, 200, {}, 600)
        clickItem(part("saveAllButton"))
        tryCompare(DownloadController.state, "completed", 1)
        compare(part("downloadBannerText").text, "正在保存 1/3")
        verify(part("downloadBannerIcon").source.toString().indexOf("downloading_rounded") >= 0)
        verify(part("cancelDownload").visible)
        verify(!part("retryFailed").visible)
        fuzzyCompare(part("downloadProgress").value, 1 / 3, 0.001)
        clickItem(part("cancelDownload"))
        tryCompare(DownloadController.state, "isDownloading", false)
        verify(part("downloadBanner").visible)
    }

    // The banner tells the outcome of its own work: another work on screen hides a finished run (and
    // its retry), a running one names its work; the first work again shows it as it ended.
    function test_downloadBannerBelongsToItsWork() {
        testSupport.signIn("demo")
        const first = showArtwork(3)
        testSupport.useDownloadFolder()
        testSupport.answer("GET", first.pages[1].downloadUrl, 500, { "success": false, "message": "坏了" })
        clickItem(part("saveAllButton"))
        tryCompare(DownloadController.state, "isDownloading", false)
        verify(part("retryFailed").visible)

        testSupport.serveArtwork("200004", 2)
        search("200004")
        tryVerify(() => ResolveController.artwork.pixivId === "200004")
        verify(!part("downloadBanner").visible)
        verify(!part("retryFailed").visible)

        testSupport.serveArtwork("100003", 3)
        testSupport.answer("GET", first.pages[1].downloadUrl, 500, { "success": false, "message": "坏了" })
        search("100003")
        tryVerify(() => ResolveController.artwork.pixivId === "100003")
        verify(part("downloadBanner").visible)
        compare(part("downloadBannerText").text, "完成，1 张保存失败")
        verify(part("retryFailed").visible)

        // A run of the first work goes on while another is shown: it stays in sight, named.
        testSupport.answer("GET", first.pages[1].downloadUrl, 200, {}, 60000)
        // The banner's height settles before its button is clicked.
        tryVerify(() => part("noticeArea").height === part("noticeArea").childrenRect.height)
        clickItem(part("retryFailed"))
        tryCompare(DownloadController.state, "isDownloading", true)
        testSupport.serveArtwork("200004", 2)
        search("200004")
        tryVerify(() => ResolveController.artwork.pixivId === "200004")
        verify(part("downloadBanner").visible)
        verify(part("downloadBannerText").text.startsWith("作品 #100003 · "))
        clickItem(part("cancelDownload"))
        tryCompare(DownloadController.state, "isDownloading", false)
        verify(!part("downloadBanner").visible)
    }

    // Signing in answers the failure that asked for it; a save without a session says why at once and
    // counts no page as failed.
    function test_signedOutStates() {
        testSupport.answer("POST", "/api/pixiv/resolve", 401, { "success": false, "message": "请先登录" })
        search("100003")
        tryCompare(ResolveController.state, "loading", false)
        verify(part("resolveError").visible)
        testSupport.signIn("demo")
        tryVerify(() => !part("resolveError").visible)

        showArtwork(4)
        testSupport.useDownloadFolder()
        AuthController.signOut()
        tryCompare(AuthController.state, "signedIn", false)
        clickItem(part("saveAllButton"))
        tryCompare(part("downloadBannerText"), "text", "请先登录")
        compare(part("downloadBanner").color, Theme.warning)
        verify(!part("retryFailed").visible)
        compare(DownloadController.state.failedPages.length, 0)
        compare(testSupport.downloadedFiles().length, 0)
    }

    function test_tilesLoadNearTheViewAndDropFarFromIt() {
        // Four columns of tiles about 335 high; the view shows 400 pixels at a time.
        const view = createTemporaryObject(artworkView, window.contentItem, {
            "width": 1000,
            "visibleTop": 0,
            "visibleHeight": 400,
            "artwork": testSupport.serveArtwork("7", 30)
        })
        const tile = index => findChild(view, "pageTile" + index)
        // Before the grid has placed them, the tiles far below are not loaded.
        verify(tile(0).active)
        verify(!tile(29).active)
        waitForRendering(view)
        verify(tile(0).active)
        verify(!tile(29).active)
        // Between one and two screens away a loaded tile stays loaded.
        view.visibleTop = 1000
        verify(tile(0).active)
        // Further away it drops its picture and what it shows, so that a long work costs what is near
        // the view; coming near makes and loads them again.
        verify(tile(0).picture)
        verify(!tile(29).picture)
        view.visibleTop = 2000
        verify(!tile(0).active)
        verify(!tile(0).picture)
        verify(tile(29).active)
        verify(tile(29).picture)
        view.visibleTop = 0
        verify(tile(0).active)
        compare(findChild(tile(0), "tileLabel").text, "P1 · 1200×1800")
    }

    // The pointer over a tile raises it and shows the hint; leaving it takes the hint away.
    function test_pointerOverATileShowsTheHint() {
        resize(1280)
        showArtwork(3)
        const tile = part("pageTile1")
        const hint = findChild(tile, "tileHint")
        verify(!tile.hovered)
        const centre = tile.mapToItem(window.contentItem, tile.width / 2, tile.height / 2)
        mouseMove(window.contentItem, centre.x, centre.y)
        tryVerify(() => tile.hovered)
        tryCompare(hint, "opacity", 1)
        mouseMove(window.contentItem, 5, 5)
        tryVerify(() => !tile.hovered)
        tryCompare(hint, "visible", false)
    }

    function test_tileLabelAndViewerTitle() {
        resize(1280)
        showArtwork(3)
        const tile = part("pageTile0")
        compare(findChild(tile, "tileLabel").text, "P1 · 1200×1800")
        compare(findChild(part("pageTile2"), "tileLabel").text, "P3 · 1800×1200")
        tryCompare(findChild(tile, "tilePicture"), "status", Image.Ready)
        clickItem(tile)
        const router = findChild(window.contentItem, "router")
        tryCompare(router, "depth", 2)
        const viewer = router.currentItem
        // The tile's picture flies into the viewer, the tile empty meanwhile, and the flight is gone after.
        // Whether the tile reads as empty at the moment a slow machine first samples the flight is left
        // to the flight back below, which is checked right after the key that starts it.
        tryVerify(() => flightInSight(), 5000, "no flight in from the tile")
        tryVerify(() => !flightInSight(), 5000)
        verify(!part("pageTile0").pictureHidden)
        compare(findChild(viewer, "viewerTitle").text, "P1 · 1200 × 1800")
        compare(findChild(viewer, "viewerDownload").toolTip, "下载原图")
        tryCompare(router, "busy", false)
        // → and ← step through the pages, the title following; Escape closes.
        keyClick(Qt.Key_Right)
        keyClick(Qt.Key_Right)
        compare(findChild(viewer, "viewerTitle").text, "P3 · 1800 × 1200")
        keyClick(Qt.Key_Right)
        compare(viewer.pageIndex, 2)
        keyClick(Qt.Key_Left)
        compare(findChild(viewer, "viewerTitle").text, "P2 · 1200 × 1800")
        // Closing flies the shown page back into its own tile.
        tryCompare(findChild(viewer, "viewerPicture"), "status", Image.Ready)
        keyClick(Qt.Key_Escape)
        verify(flightInSight(), "no flight back to the tile")
        verify(part("pageTile1").pictureHidden)
        tryCompare(router, "depth", 1)
        tryVerify(() => !flightInSight(), 5000)
        verify(!part("pageTile1").pictureHidden)
    }

    function test_aDoubleClickOpensOneViewer() {
        resize(1280)
        showArtwork(3)
        const tile = part("pageTile1")
        const router = findChild(window.contentItem, "router")
        const centre = tile.mapToItem(window.contentItem, tile.width / 2, tile.height / 2)
        mouseDoubleClickSequence(window.contentItem, centre.x, centre.y)
        tryCompare(router, "busy", false)
        compare(router.depth, 2)
        keyClick(Qt.Key_Escape)
        tryCompare(router, "depth", 1)
    }

    function test_viewerZoomStaysWithinItsLimits() {
        resize(1280)
        showArtwork(1)
        clickItem(part("pageTile0"))
        const router = findChild(window.contentItem, "router")
        tryCompare(router, "depth", 2)
        tryCompare(router, "busy", false)
        const stage = findChild(router.currentItem, "zoomStage")
        const photo = findChild(stage, "viewerPhoto")
        // Fitted: the whole page inside the area, centred.
        fuzzyCompare(photo.height, stage.height, 0.01)
        fuzzyCompare(photo.x, (stage.width - photo.width) / 2, 0.01)
        for (let i = 0; i < 20; ++i)
            mouseWheel(stage, 100, 100, 0, 120)
        compare(stage.zoom, 2.5)
        for (let i = 0; i < 40; ++i)
            mouseWheel(stage, 100, 100, 0, -120)
        compare(stage.zoom, 0.8)
        // Double-click: 2× about the pointer, then back to fit.
        stage.reset()
        mouseDoubleClickSequence(stage, stage.width / 2, stage.height / 2)
        tryCompare(stage, "zoom", 2)
        mouseDoubleClickSequence(stage, stage.width / 2, stage.height / 2)
        tryCompare(stage, "zoom", 1)
        fuzzyCompare(photo.x, (stage.width - photo.width) / 2, 0.01)
        // Zoomed in, a drag pans but never past the picture's edges; along an axis where the picture is
        // smaller than the area it stays centred.
        stage.zoomBy(2, stage.width / 2, stage.height / 2)
        verify(photo.height > stage.height && photo.width < stage.width)
        mouseDrag(stage, 200, 200, 3000, 3000)
        compare(photo.y, 0)
        fuzzyCompare(photo.x, (stage.width - photo.width) / 2, 0.01)
        mouseDrag(stage, 200, 600, 0, -3000)
        fuzzyCompare(photo.y, stage.height - photo.height, 0.01)
        clickItem(findChild(router.currentItem, "viewerBack"))
        tryCompare(router, "depth", 1)
    }

    function test_viewerTellsTheOutcomeOfItsOwnSave_data() {
        return [
            // The batch and the other save took the plain name and the first numbered one.
            { tag: "saved", folder: true, status: 200, text: "已保存 100003_p1_2.png" },
            { tag: "no folder chosen", folder: false, status: 200, text: "未选择保存目录" },
            { tag: "transfer failed", folder: true, status: 500, text: "" },
            { tag: "signed out", folder: true, status: 200, text: "请先登录", signedOut: true }
        ]
    }

    function test_viewerTellsTheOutcomeOfItsOwnSave(data) {
        if (!data.signedOut)
            testSupport.signIn("demo")
        const viewer = openViewer(3, 1)
        const artwork = viewer.artwork
        if (data.folder)
            testSupport.useDownloadFolder()
        else
            testSupport.refuseDownloadFolder()
        if (data.status !== 200)
            testSupport.answer("GET", artwork.pages[1].downloadUrl, data.status, { "success": false, "message": "坏了" })
        else
            testSupport.answerImage(artwork.pages[1].downloadUrl)
        // Saves the viewer did not start (a batch, a page saved elsewhere) say nothing here.
        DownloadController.saveAll(artwork)
        tryCompare(DownloadController.state, "isDownloading", false)
        DownloadController.savePage(artwork, artwork.pages[1])
        tryCompare(DownloadController.state, "isDownloading", false)
        verify(!notice().shown)

        clickItem(findChild(viewer, "viewerDownload"))
        tryCompare(DownloadController.state, "isDownloading", false)
        // A failed transfer tells the controller's own text, the same as the home banner.
        const expected = data.text || DownloadController.state.message
        verify(expected.length > 0)
        tryCompare(notice(), "shown", true)
        compare(notice().text, expected)
        tryCompare(notice(), "visible", true)
        compare(DownloadController.state.total, 1)
    }

    function test_viewerDropsTheSharperCopyWithThePage() {
        const viewer = openViewer(3, 0)
        const stage = findChild(viewer, "zoomStage")
        const sharp = findChild(stage, "viewerSharpPicture")
        stage.zoomBy(2, stage.width / 2, stage.height / 2)
        tryCompare(sharp, "status", Image.Ready, 3000)
        verify(sharp.visible)
        keyClick(Qt.Key_Right)
        compare(viewer.pageIndex, 1)
        compare(stage.zoom, 1)
        // The next page is not decoded at the old zoom for nobody to see.
        compare(String(sharp.source), "")
    }

    function test_closingDuringTheFlightInTurnsItBack() {
        resize(1280)
        showArtwork(3)
        const tile = part("pageTile1")
        tryCompare(findChild(tile, "tilePicture"), "status", Image.Ready)
        clickItem(tile)
        const router = findChild(window.contentItem, "router")
        tryCompare(router, "depth", 2)
        tryVerify(() => flights().length > 0, 1000, "no flight in from the tile")
        keyClick(Qt.Key_Escape)
        // One flight, now bound for the tile, which stays empty until it lands.
        compare(flights().length, 1)
        const home = tile.mapToItem(window.Overlay.overlay, 0, 0, tile.width, tile.height)
        const flight = flights()[0]
        compare([flight.to.x, flight.to.y, flight.to.width, flight.to.height],
                [home.x, home.y, home.width, home.height])
        verify(tile.pictureHidden)
        tryCompare(router, "depth", 1)
        tryVerify(() => flights().length === 0, 2000)
        verify(!tile.pictureHidden)
    }

    function test_viewerTitleBarKeepsThePointer() {
        const viewer = openViewer(1, 0)
        const stage = findChild(viewer, "zoomStage")
        const bar = findChild(viewer, "viewerTitleBar")
        const x = bar.width / 2
        const y = bar.height / 2
        mouseWheel(bar, x, y, 0, 120)
        compare(stage.zoom, 1)
        mouseDoubleClickSequence(bar, x, y)
        verify(!stage.animating)
        compare(stage.zoom, 1)
        // Zoomed in, a drag that starts on the bar does not pan.
        stage.zoomBy(2, stage.width / 2, stage.height / 2)
        const offsetY = stage.offsetY
        const offsetX = stage.offsetX
        mouseDrag(bar, x, y, 0, 200)
        compare(stage.offsetY, offsetY)
        compare(stage.offsetX, offsetX)
        // Only a single page: no counter and no buttons to other pages.
        verify(!findChild(viewer, "viewerCounter").visible)
        verify(!findChild(viewer, "viewerPreviousPill").visible)
        verify(!findChild(viewer, "viewerNextPill").visible)
    }

    function test_blankAddressShowsTheBrokenPicture_data() {
        return [
            { tag: "empty", url: "", active: true, broken: true },
            { tag: "spaces", url: "   ", active: true, broken: true },
            // A tile far from view: nothing wanted, nothing broken.
            { tag: "not wanted", url: "/api/pixiv/image/1", active: false, broken: false }
        ]
    }

    function test_blankAddressShowsTheBrokenPicture(data) {
        const image = createTemporaryObject(authImage, window.contentItem, {
            "url": data.url,
            "active": data.active,
            "width": 120,
            "height": 160
        })
        waitForRendering(image)
        verify(findChild(image, "pictureLoading").visible)
        compare(findChild(image, "pictureBroken").visible, data.broken)
        verify(!findChild(image, "pictureRing").visible)
        compare(String(image.source), "")
    }

    function test_viewerPageCounterAndButtons() {
        const viewer = openViewer(3, 0)
        const counter = findChild(viewer, "viewerCounter")
        const previous = findChild(viewer, "viewerPreviousPill")
        const next = findChild(viewer, "viewerNextPill")
        compare(counter.text, "1 / 3")
        verify(counter.visible)
        verify(!previous.visible)
        verify(next.visible)
        clickItem(findChild(viewer, "viewerNext"))
        compare(viewer.pageIndex, 1)
        compare(counter.text, "2 / 3")
        verify(previous.visible)
        // The keys still step after a click on a button.
        keyClick(Qt.Key_Right)
        compare(viewer.pageIndex, 2)
        compare(counter.text, "3 / 3")
        verify(!next.visible)
        clickItem(findChild(viewer, "viewerPrevious"))
        compare(viewer.pageIndex, 1)
        compare(findChild(viewer, "viewerTitle").text, "P2 · 1200 × 1800")
    }

    function test_viewerSwipe_data() {
        return [
            { tag: "short drag springs back", from: 1, dx: -30, zoomed: false, to: 1 },
            { tag: "long drag left: next", from: 1, dx: -400, zoomed: false, to: 2 },
            { tag: "long drag right: previous", from: 1, dx: 400, zoomed: false, to: 0 },
            { tag: "nothing before the first", from: 0, dx: 400, zoomed: false, to: 0 },
            { tag: "nothing after the last", from: 2, dx: -400, zoomed: false, to: 2 },
            { tag: "zoomed pans", from: 1, dx: -400, zoomed: true, to: 1 }
        ]
    }

    function test_viewerSwipe(data) {
        const viewer = openViewer(3, data.from)
        const stage = findChild(viewer, "zoomStage")
        const photo = findChild(stage, "viewerPhoto")
        if (data.zoomed)
            stage.zoomBy(2.5, stage.width / 2, stage.height / 2)
        const zoom = stage.zoom
        const x = stage.width / 2
        const y = stage.height / 2
        const offsetX = stage.offsetX
        mousePress(stage, x, y)
        mouseMove(stage, x + data.dx / 2, y, -1, Qt.LeftButton)
        mouseMove(stage, x + data.dx, y, -1, Qt.LeftButton)
        // The picture follows the pointer while it is dragged (less so past the ends).
        if (!data.zoomed)
            verify(stage.swipeX !== 0 && Math.sign(stage.swipeX) === Math.sign(data.dx))
        mouseRelease(stage, x + data.dx, y)
        compare(viewer.pageIndex, data.to)
        tryCompare(stage, "swipeX", 0)
        compare(stage.zoom, data.to === data.from ? zoom : 1)
        if (data.zoomed)
            verify(stage.offsetX !== offsetX)
        else
            fuzzyCompare(photo.x, (stage.width - photo.width) / 2, 0.01)
    }

    function test_picturesStayWhileDecodedAgainAtANewSize() {
        const artwork = testSupport.serveArtwork("100005", 2)
        const image = createTemporaryObject(authImage, window.contentItem, {
            "url": artwork.pages[0].previewUrl,
            "fit": "contain",
            "width": 333,
            "height": 333
        })
        const placeholder = findChild(image, "pictureLoading")
        const held = findChild(image, "heldPicture")
        tryCompare(image, "status", Image.Ready)
        tryCompare(held, "status", Image.Ready)
        verify(!placeholder.visible)
        // A new size: the picture shown stays until its new decode is ready, never the grey box.
        image.width = 777
        image.height = 777
        compare(image.status, Image.Loading)
        verify(held.visible)
        verify(!placeholder.visible)
        tryCompare(image, "status", Image.Ready)
        verify(!held.visible)
        compare(image.sourceSize, Qt.size(832, 832))
        // Another picture is not stood in for by the old one.
        image.url = artwork.pages[1].previewUrl
        compare(image.status, Image.Loading)
        verify(!held.visible)
        verify(placeholder.visible)
        tryCompare(image, "status", Image.Ready)
    }

    // A pasted list shows its first work and says so; "全部原图" saves the works in turn, the banner
    // counting the work and its pages; "取消" ends the whole run and the summary names the work.
    function test_aPastedListIsSavedWorkByWork() {
        resize(1280)
        testSupport.signIn("demo")
        testSupport.serveWorks(["300001", "300002", "300003"], 3)
        testSupport.useDownloadFolder()
        search("300001\n300002, 300003")
        // The pasted lines stand apart on the field's one line.
        compare(part("searchField").text, "300001 300002, 300003")
        tryCompare(ResolveController.state, "loading", false)
        compare(ResolveController.artwork.pixivId, "300001")
        compare(testSupport.requestCount("POST", "/api/pixiv/resolve"), 1)
        verify(part("listHint").visible)
        compare(part("listHint").text, "列表共 3 件作品，这是第 1 件；全部原图将依次保存每一件")
        tryVerify(() => !isPolishScheduled(part("pageGrid")))

        const second = testSupport.serveArtwork("300002", 3)
        testSupport.serveWorks(["300001", "300002", "300003"], 3)
        testSupport.answer("GET", second.pages[1].downloadUrl, 200, {}, 60000)
        clickItem(part("saveAllButton"))
        tryVerify(() => DownloadController.state.work === 2 && DownloadController.state.completed === 1)
        compare(part("downloadBannerText").text, "作品 2/3 · 正在保存 1/3")
        verify(part("cancelDownload").visible)
        tryVerify(() => part("noticeArea").height === part("noticeArea").childrenRect.height)
        clickItem(part("cancelDownload"))
        tryCompare(DownloadController.state, "isDownloading", false)
        compare(part("downloadBannerText").text, "完成，有作品未能全部保存：300002")
        verify(part("retryFailed").visible)
        compare(testSupport.downloadedFiles(), ["300001_p0.png", "300001_p1.png", "300001_p2.png", "300002_p0.png"])
        // The third work was looked up ahead of its turn, and not saved.
        compare(testSupport.requestCount("POST", "/api/pixiv/resolve"), 3)

        // One work again: no list, and the button saves that work alone; the list's outcome is put
        // behind with the next lookup.
        search("300003")
        tryCompare(ResolveController.state, "loading", false)
        verify(!part("listHint").visible)
        verify(!part("downloadBanner").visible)
    }

    // An author's link shows the author and a grid of covers; more come on request; a cover opens its
    // work, and the way back leads to the grid; "保存全部作品" saves every work.
    function test_anAuthorsWorksOpenAndSave() {
        resize(1280)
        testSupport.signIn("demo")
        // Fifty works: a first slice of 48 covers, the last two on request; the first two resolve.
        const ids = []
        for (let id = 400050; id > 400000; --id)
            ids.push(String(id))
        testSupport.serveAuthor("77", "画师甲", ids, 2, 2)
        search("https://www.pixiv.net/users/77/artworks")
        tryCompare(ResolveController.state, "loading", false)
        verify(part("authorView").visible)
        verify(!part("artworkView").visible)
        compare(part("authorName").text, "画师甲")
        compare(part("authorCount").text, "50 件作品")
        compare(part("coverGrid").columns, 4)
        tryCompare(findChild(part("coverTile0"), "coverPicture"), "status", Image.Ready)
        verify(findChild(shellItem(), "coverTile47") !== null)
        verify(findChild(shellItem(), "coverTile48") === null)

        // The cover of a work opens it; the way back leads to the grid.
        tryVerify(() => !isPolishScheduled(part("coverGrid")))
        tryVerify(() => part("noticeArea").height === part("noticeArea").childrenRect.height)
        clickItem(part("coverTile1"))
        tryVerify(() => ResolveController.artwork.pixivId === "400049" && part("artworkView").visible)
        verify(!part("authorView").visible)
        compare(testSupport.lastBody("/api/pixiv/resolve").input, "400049")
        clickItem(part("backToAuthor"))
        tryVerify(() => part("authorView").visible)

        // The end of the grid, scrolled to with the wheel, offers the rest (once the screen has laid out
        // the grid again).
        const flick = part("homeFlickable")
        tryVerify(() => flick.contentHeight > 3 * flick.height)
        while (flick.contentY < flick.contentHeight - flick.height - 1) {
            const before = flick.contentY
            mouseWheel(flick, flick.width / 2, flick.height / 2, 0, -600)
            tryVerify(() => flick.contentY > before || flick.atYEnd)
            if (flick.atYEnd)
                break
        }
        tryVerify(() => part("moreWorksButton").visible && !flick.moving)
        // The next slice adds its covers after those already made; the grid is not made again.
        const firstCover = findChild(shellItem(), "coverTile0")
        const lastCover = findChild(shellItem(), "coverTile47")
        clickItem(part("moreWorksButton"))
        tryVerify(() => findChild(shellItem(), "coverTile49") !== null)
        verify(!part("moreWorksButton").visible)
        verify(findChild(shellItem(), "coverTile0") === firstCover)
        verify(findChild(shellItem(), "coverTile47") === lastCover)
        compare(lastCover.work.pixivId, "400003")
        compare(findChild(shellItem(), "coverTile49").work.pixivId, "400001")
    }

    // "保存全部作品" saves every work of the author in turn.
    function test_anAuthorsWorksAreAllSaved() {
        resize(1280)
        testSupport.signIn("demo")
        testSupport.serveAuthor("78", "画师乙", ["500003", "500002", "500001"], 2)
        testSupport.useDownloadFolder()
        search("https://www.pixiv.net/member.php?id=78")
        tryCompare(ResolveController.state, "loading", false)
        compare(part("authorName").text, "画师乙")
        tryVerify(() => part("noticeArea").height === part("noticeArea").childrenRect.height)
        clickItem(part("saveAuthorButton"))
        tryCompare(part("downloadBannerText"), "text", "3 件作品的原图已全部保存")
        compare(testSupport.downloadedFiles().length, 6)
    }

    // A service without author lists says so; the rest of the screen is as it was.
    function test_aServiceWithoutAuthorListsSaysSo() {
        testSupport.signIn("demo")
        showArtwork(2)
        search("https://www.pixiv.net/users/5")
        tryCompare(ResolveController.state, "loading", false)
        verify(part("resolveError").visible)
        compare(part("resolveError").message, "当前服务不支持作者作品列表")
        verify(part("artworkView").visible)
    }

    name: "Home"
    when: windowShown

    Component {
        id: mainWindow

        Main {}
    }

    Component {
        id: artworkView

        ArtworkView {}
    }

    Component {
        id: authImage

        AuthImage {}
    }
}
