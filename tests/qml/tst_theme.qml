import QtQuick
import QtQuick.Controls
import QtTest
import VeltoPid

// The theme's values and the shared components' states.
TestCase {
    id: testCase

    function init() {
        testSupport.reset()
    }

    function test_colours_data() {
        return [
            { tag: "press", colour: Theme.press, rgb: "#ffffff", alpha: 26 },
            { tag: "hover", colour: Theme.hover, rgb: "#ffffff", alpha: 15 },
            { tag: "line", colour: Theme.line, rgb: "#ffffff", alpha: 0x14 },
            { tag: "lineStrong", colour: Theme.lineStrong, rgb: "#ffffff", alpha: 0x29 },
            { tag: "muted", colour: Theme.muted, rgb: "#8e8e93", alpha: 255 },
            { tag: "danger", colour: Theme.danger, rgb: "#f87171", alpha: 255 },
            // The generated scheme with its two overridden roles.
            { tag: "scheme surface", colour: Theme.scheme.surface, rgb: "#000000", alpha: 255 },
            { tag: "scheme error", colour: Theme.scheme.error, rgb: "#f87171", alpha: 255 }
        ]
    }

    function test_colours(data) {
        compare(Qt.rgba(data.colour.r, data.colour.g, data.colour.b, 1).toString(), data.rgb)
        compare(Math.round(data.colour.a * 255), data.alpha)
    }

    function test_textStyles() {
        compare(Theme.headlineLarge.pixelSize, 32)
        compare(Theme.headlineLarge.bold, true)
        compare(Theme.headlineLarge.letterSpacing, -1)
        compare(Theme.titleMedium.weight, Font.DemiBold)
        compare(Theme.bodyMedium.family, Theme.fontFamily)
        compare(Theme.bodyMediumLineHeight, 1.5 * Theme.bodyMedium.pixelSize)
    }

    function test_popPlaysThePushBackwards_data() {
        return [0.1, 0.3, 0.5, 0.8].map(t => ({ tag: "t=" + t, t: t }))
    }

    // The pop curve is the push curve mirrored in time, so that a pop retraces the push.
    function test_popPlaysThePushBackwards(data) {
        fuzzyCompare(Theme.ease(Theme.easeInCubic, data.t), 1 - Theme.ease(Theme.easeOutCubic, 1 - data.t), 0.002)
    }

    function test_easeEnds() {
        compare(Theme.ease(Theme.fastOutSlowIn, 0), 0)
        compare(Theme.ease(Theme.fastOutSlowIn, 1), 1)
        compare(Theme.ease(Theme.fastOutSlowIn, 2), 1)
        verify(Theme.ease(Theme.easeOutCubic, 0.5) > 0.85)
    }

    function test_iconTint_data() {
        return [
            { tag: "white", colour: "#ffffff" },
            { tag: "danger", colour: "#f87171" },
            { tag: "black", colour: "#000000" }
        ]
    }

    function test_iconTint(data) {
        // On a blue ground, so that white and black icons both show.
        const stage = createTemporaryObject(stageComponent, testCase)
        const icon = createTemporaryObject(iconComponent, stage, { name: "search_rounded", size: 24,
                                                                  color: data.colour })
        tryCompare(icon, "status", Image.Ready)
        compare(icon.sourceSize.width, 24)
        const image = grabImage(stage)
        let inColour = 0
        let otherWhite = 0
        for (let y = 0; y < icon.height; ++y) {
            for (let x = 0; x < icon.width; ++x) {
                const pixel = Qt.rgba(image.red(x, y) / 255, image.green(x, y) / 255, image.blue(x, y) / 255, 1)
                if (pixel.toString() === data.colour)
                    ++inColour
                else if (pixel.toString() === "#ffffff")
                    ++otherWhite
            }
        }
        verify(inColour > 10, "pixels in the icon's colour: " + inColour)
        compare(otherWhite, 0)
    }

    function test_missingIcon() {
        ignoreWarning(new RegExp("no_such_icon"))
        const icon = createTemporaryObject(iconComponent, testCase, { name: "no_such_icon" })
        tryCompare(icon, "status", Image.Error)
    }

    // An icon in a hidden part of a screen is decoded only once that part first shows, then kept.
    function test_hiddenIconLoadsWhenFirstShown() {
        const stage = createTemporaryObject(stageComponent, testCase, { visible: false })
        const icon = createTemporaryObject(iconComponent, stage, { name: "search_rounded" })
        compare(icon.status, Image.Null)
        stage.visible = true
        tryCompare(icon, "status", Image.Ready)
        stage.visible = false
        compare(icon.status, Image.Ready)
    }

    // A canvas paints even while hidden: a ring makes its canvas only once it first shows, then keeps it.
    function test_hiddenRingMakesNoCanvasUntilShown() {
        const stage = createTemporaryObject(stageComponent, testCase, { visible: false })
        const ring = createTemporaryObject(ringComponent, stage, { size: 24 })
        compare(findChild(ring, "ringCanvas"), null)
        stage.visible = true
        const canvas = findChild(ring, "ringCanvas")
        verify(canvas)
        // Made late, it still draws its track.
        const colour = (image, x, y) => [image.red(x, y), image.green(x, y), image.blue(x, y)].join()
        tryVerify(() => {
            const image = grabImage(stage)
            return colour(image, 12, 2) !== colour(image, 12, 12)
        })
        stage.visible = false
        compare(findChild(ring, "ringCanvas"), canvas)
    }

    function test_textFieldStates_data() {
        return [
            { tag: "at rest", focused: false, text: "", error: "", line: Theme.line, thickness: 1,
              floating: false, labelColour: Theme.muted },
            { tag: "focused", focused: true, text: "", error: "", line: Theme.white, thickness: 1.5,
              floating: true, labelColour: Theme.muted },
            { tag: "filled", focused: false, text: "demo", error: "", line: Theme.line, thickness: 1,
              floating: true, labelColour: Theme.muted },
            { tag: "error", focused: false, text: "", error: "请输入密码", line: Theme.danger, thickness: 1,
              floating: false, labelColour: Theme.danger },
            { tag: "focused error", focused: true, text: "", error: "请输入密码", line: Theme.danger,
              thickness: 1.5, floating: true, labelColour: Theme.danger }
        ]
    }

    function test_textFieldStates(data) {
        const field = createTemporaryObject(fieldComponent, testCase, { label: "密码", text: data.text,
                                                                       errorText: data.error })
        const other = createTemporaryObject(fieldComponent, testCase)
        // Focus there and back, so that a label that floated once has to come down again.
        field.forceActiveFocus()
        other.forceActiveFocus()
        if (data.focused)
            field.forceActiveFocus()
        compare(field.activeFocus, data.focused)

        const underline = findChild(field, "fieldUnderline")
        compare(underline.color, data.line)
        compare(underline.height, data.thickness)
        compare(field.labelFloating, data.floating)
        const label = findChild(field, "fieldLabel")
        compare(label.color, data.labelColour)
        tryCompare(label, "scale", data.floating ? 0.75 : 1)
        tryCompare(label, "y", data.floating ? 6 : field.topPadding)
        const error = findChild(field, "fieldError")
        compare(error.visible, data.error.length > 0)
        // The message takes room below the underline instead of overlapping what follows.
        verify(field.height >= underline.y + underline.height + (data.error.length > 0 ? error.height : 0))
    }

    function test_busyButtonShowsARingInsteadOfItsIcon() {
        const button = createTemporaryObject(buttonComponent, testCase, { text: "登录", iconName: "login_rounded" })
        const ring = findChild(button, "buttonBusy")
        const icon = findChild(button, "buttonIcon")
        verify(!ring.visible && icon.visible)
        button.busy = true
        verify(ring.visible && !icon.visible)
        compare(ring.size, 18)
        compare(ring.strokeWidth, 2)
    }

    function test_dialog_data() {
        return [
            { tag: "dismissable", policy: Popup.CloseOnEscape | Popup.CloseOnPressOutside, closesOnEscape: true },
            { tag: "not dismissable", policy: Popup.NoAutoClose, closesOnEscape: false }
        ]
    }

    function test_dialog(data) {
        const dialog = createTemporaryObject(dialogComponent, testCase, { closePolicy: data.policy })
        dialog.open()
        tryCompare(dialog, "opened", true)
        // At least 280 wide, centred over the window, title and buttons laid out inside it.
        verify(dialog.width >= 280)
        fuzzyCompare(dialog.x + dialog.width / 2, dialog.parent.width / 2, 1)
        const actions = findChild(dialog.footer, "dialogClose")
        verify(actions.visible && actions.width > 0)
        keyClick(Qt.Key_Escape)
        if (data.closesOnEscape)
            tryCompare(dialog, "visible", false)
        else
            verify(dialog.opened)
        dialog.close()
        tryCompare(dialog, "visible", false)
    }

    function test_noticeShowsForItsDuration() {
        const host = createTemporaryObject(noticeHostComponent, testCase, { width: 400, height: 300 })
        compare(host.currentText, "")
        Notices.show("无法打开广告链接", 150)
        compare(host.currentText, "无法打开广告链接")
        Notices.show("当前已经是最新版本", 150)
        compare(host.currentText, "当前已经是最新版本")
        tryCompare(host, "currentText", "", 2000)
    }

    name: "Theme"
    when: windowShown
    // Shown, so that what is created inside it is visible and can be grabbed.
    visible: true
    width: 640
    height: 480

    Component {
        id: ringComponent

        CircularProgress {}
    }

    Component {
        id: stageComponent

        Rectangle {
            width: 24
            height: 24
            color: "#336699"
        }
    }

    Component {
        id: iconComponent

        AppIcon {}
    }

    Component {
        id: fieldComponent

        AppTextField {
            width: 300
        }
    }

    Component {
        id: buttonComponent

        FilledButton {}
    }

    Component {
        id: dialogComponent

        AppDialog {
            title: "Pixiv Cookie"

            Text {
                text: "未绑定"
                color: Theme.white
            }

            footer: DialogActions {
                TextButton {
                    objectName: "dialogClose"
                    text: "关闭"
                }
            }
        }
    }

    Component {
        id: noticeHostComponent

        NoticeHost {}
    }
}
