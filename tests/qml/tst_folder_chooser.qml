import QtQuick
import QtQuick.Controls
import QtTest
import VeltoPid

// The window's own folder chooser, shown where the desktop brings no folder dialog: going through
// folders with the mouse, making one, choosing, cancelling, and a window that cannot show any dialog.
TestCase {
    id: testCase

    property var window: null

    function clickItem(item) {
        const centre = item.mapToItem(window.contentItem, item.width / 2, item.height / 2)
        mouseClick(window.contentItem, centre.x, centre.y)
    }

    function dialogPart(name) {
        const overlay = window.Overlay.overlay
        for (let i = 0; i < overlay.children.length; ++i) {
            const found = findChild(overlay.children[i], name)
            if (found)
                return found
        }
        return null
    }

    function openChooser() {
        testSupport.chooseFolderInWindow("选择原图保存目录")
        tryVerify(() => dialogPart("folderList") !== null)
        const dialog = findChild(window.contentItem, "ownFolderDialogLoader").item
        tryCompare(dialog, "opened", true)
        compare(dialog.title, "选择原图保存目录")
        return dialog
    }

    function entryNames() {
        const list = dialogPart("folderList")
        return list.model
    }

    function init() {
        testSupport.reset()
        window = createTemporaryObject(mainWindow, testCase)
        verify(window)
        waitForRendering(window.contentItem)
    }

    function test_chooseAFolderWithTheMouse() {
        const root = testSupport.makeFolders(["b", "a", "A2", ".hidden", "10", "9"])
        const dialog = openChooser()
        // Readable on the dark theme, with the product's own words.
        compare(dialogPart("folderAccept").text, "选择")
        compare(dialogPart("folderCancel").text, "取消")
        dialog.show(root)
        // Folders only, hidden ones left out, numbers in their order and letters without regard to case.
        compare(entryNames(), ["9", "10", "a", "A2", "b"])
        compare(dialogPart("folderPath").text, root)

        tryVerify(() => dialogPart("folderEntry_a") !== null)
        clickItem(dialogPart("folderEntry_a"))
        compare(dialog.browser.folder, root + "/a")
        verify(dialogPart("folderEmpty").visible)

        const name = dialogPart("newFolderName")
        clickItem(name)
        keyClick(Qt.Key_P)
        keyClick(Qt.Key_I)
        keyClick(Qt.Key_X)
        clickItem(dialogPart("newFolderButton"))
        compare(dialog.browser.folder, root + "/a/pix")
        compare(dialog.error, "")

        clickItem(dialogPart("folderUp"))
        compare(dialog.browser.folder, root + "/a")
        compare(entryNames(), ["pix"])
        clickItem(dialogPart("folderAccept"))
        tryVerify(() => testSupport.folderChoice() === "folder:" + root + "/a")
        tryCompare(dialog, "visible", false)
    }

    function test_cancelAndEscapeAnswerNone_data() {
        return [
            { tag: "取消", escape: false },
            { tag: "Escape", escape: true }
        ]
    }

    function test_cancelAndEscapeAnswerNone(data) {
        const dialog = openChooser()
        if (data.escape)
            keyClick(Qt.Key_Escape)
        else
            clickItem(dialogPart("folderCancel"))
        tryVerify(() => testSupport.folderChoice() === "none")
        tryCompare(dialog, "visible", false)
        // It opens again for the next request.
        openChooser()
        keyClick(Qt.Key_Escape)
        tryVerify(() => testSupport.folderChoice() === "none")
    }

    function test_aNameThatCannotBeMadeIsRefused() {
        const root = testSupport.makeFolders(["taken"])
        const dialog = openChooser()
        dialog.show(root)
        const name = dialogPart("newFolderName")
        for (const [text, message] of [["taken", "已有同名文件或文件夹"], ["a/b", "文件夹名称不能包含 / 或 \\"]]) {
            name.text = text
            clickItem(dialogPart("newFolderButton"))
            compare(dialog.error, message)
            verify(dialogPart("folderError").visible)
            compare(dialog.browser.folder, root)
        }
        keyClick(Qt.Key_Escape)
        tryVerify(() => testSupport.folderChoice() === "none")
    }

    // A window that can load no dialog at all answers at once with a failure, instead of leaving the
    // save waiting for a dialog that never shows.
    function test_noDialogAtAllFailsAtOnce() {
        const loader = findChild(window.contentItem, "ownFolderDialogLoader")
        ignoreWarning(new RegExp("missing_dialog.qml"))
        loader.source = "qrc:/missing_dialog.qml"
        testSupport.chooseFolderInWindow("选择原图保存目录")
        tryVerify(() => testSupport.folderChoice() === "failed:无法打开目录选择窗口")
    }

    name: "FolderChooser"
    when: windowShown

    Component {
        id: mainWindow

        Main {}
    }
}
