import QtQuick
import QtQuick.Controls
import QtTest
import VeltoPid

// The advert block against the fake service: when it shows, its height, a card's picture address,
// label and link.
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

    function ad(i) {
        return { "id": "ad" + i, "title": "广告 " + i, "text": "说明 " + i, "linkUrl": "https://example.com/" + i }
    }

    // The advert configuration is loaded once per run; a test loads it again with its own answer.
    function serveAds(config, status) {
        testSupport.answer("GET", "/api/config/ad", status || 200,
                           status ? { "success": false, "message": "坏了" } : { "success": true, "data": config })
        AdConfigProvider.invalidate()
        tryCompare(AdConfigProvider, "loading", false)
        tryCompare(AdConfigProvider, "reloading", false)
        waitForRendering(window.contentItem)
    }

    function init() {
        testSupport.reset()
        window = createTemporaryObject(mainWindow, testCase)
        verify(window)
        window.width = 1280
        waitForRendering(window.contentItem)
    }

    function test_blockHeight_data() {
        const five = [ad(1), ad(2), ad(3), ad(4), ad(5)]
        return [
            { tag: "one", config: { "adEnabled": true, "adItems": [ad(1)] }, height: 130, scrolls: false },
            { tag: "five", config: { "adEnabled": true, "adItems": five }, height: 300, scrolls: true },
            { tag: "disabled", config: { "adEnabled": false, "adItems": five }, height: 0 },
            { tag: "empty", config: { "adEnabled": true, "adItems": [] }, height: 0 },
            { tag: "failed", config: null, status: 500, height: 0 }
        ]
    }

    function test_blockHeight(data) {
        serveAds(data.config, data.status)
        const block = part("sideAdSection")
        compare(block.visible, data.height > 0)
        compare(block.implicitHeight, data.height)
        // A hidden block makes no list.
        compare(findChild(block, "adList") !== null, data.height > 0)
        if (data.height > 0) {
            const list = findChild(block, "adList")
            compare(findChild(block, "adCard0").height, 94)
            compare(list.contentHeight > list.height, data.scrolls)
            compare(findChild(block, "adCard0").Accessible.name, "广告：广告 1")
        }
    }

    function test_cardPictureAndLink() {
        testSupport.answerImage("/ads/banner.png")
        serveAds({ "adEnabled": true, "adItems": [
            { "id": "a", "imageUrl": "/ads/banner.png", "linkUrl": "/promo" },
            { "id": "b", "title": "无链接", "text": "只看看" }
        ] })
        const block = part("sideAdSection")
        const withPicture = findChild(block, "adCard0")
        // The service's base; the fake service counting the request below shows it is that one.
        const base = withPicture.baseUrl
        verify(base.startsWith("http://localhost:"))
        compare(withPicture.pictureUrl, base + "/ads/banner.png")
        tryCompare(findChild(withPicture, "adPicture"), "status", Image.Ready)
        tryCompare(findChild(withPicture, "adPicture"), "opacity", 1)
        compare(testSupport.requestCount("GET", "/ads/banner.png"), 1)
        compare(withPicture.Accessible.name, "广告")
        verify(!findChild(withPicture, "adTitle").visible)

        const opened = testSupport.openedLinks().length
        clickItem(withPicture)
        compare(testSupport.openedLinks().length, opened + 1)
        compare(testSupport.openedLinks()[opened], base + "/promo")

        // Without a link a card ignores taps.
        const withoutLink = findChild(block, "adCard1")
        compare(withoutLink.Accessible.role, Accessible.Graphic)
        clickItem(withoutLink)
        compare(testSupport.openedLinks().length, opened + 1)
        compare(findChild(withoutLink, "adText").maximumLineCount, 2)

        // A link the desktop cannot open gives a notice.
        testSupport.setLinksOpen(false)
        clickItem(withPicture)
        tryCompare(part("notice"), "text", "无法打开广告链接")
        tryCompare(part("notice"), "visible", true)
    }

    // The fullest texts a card allows still leave the "AD" mark inside the 94-pixel card.
    function test_fullTextKeepsTheMarkInside_data() {
        const full = "限时活动，新用户注册即送会员，更多精彩内容等你发现。".repeat(6)
        return [
            { tag: "four lines of text", item: { "id": "a", "text": full }, lines: 4 },
            { tag: "title and two lines", item: { "id": "b", "title": "标题", "text": full }, lines: 2 }
        ]
    }

    function test_fullTextKeepsTheMarkInside(data) {
        serveAds({ "adEnabled": true, "adItems": [data.item] })
        const card = findChild(part("sideAdSection"), "adCard0")
        compare(card.height, 94)
        const text = findChild(card, "adText")
        compare(text.lineCount, data.lines)
        verify(text.truncated)
        const badge = findChild(card, "adBadge")
        const top = badge.mapToItem(card, 0, 0).y
        verify(top >= 0, "the mark starts " + top + " px from the card's top")
        verify(text.mapToItem(card, 0, text.height).y <= card.height)
    }

    function test_drawerShowsTheBlockWhileOpen() {
        serveAds({ "adEnabled": true, "adItems": [ad(1), ad(2)] })
        window.width = 800
        tryCompare(findChild(window.contentItem, "appShell"), "wide", false)
        compare(findChild(window.contentItem, "drawerAdSlot").item, null)
        findChild(window.contentItem, "appShell").toggleDrawer()
        // The block lives in the drawer's loader while the drawer is open.
        const slot = findChild(window.contentItem, "drawerAdSlot")
        tryVerify(() => slot.item !== null)
        const block = findChild(slot.item, "drawerAdSection")
        verify(block)
        compare(block.height, 232)
        tryCompare(block, "visible", true)
    }

    name: "Ads"
    when: windowShown

    Component {
        id: mainWindow

        Main {}
    }
}
