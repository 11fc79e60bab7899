import QtQuick
import QtQuick.Controls.Basic
import VeltoPid

// The application window: black, with one route, the shell. Full-window pages (the login page, the
// image viewer) are pushed over it and fade in while rising a little; the page beneath stays still.
ApplicationWindow {
    id: window

    function openLogin() {
        // By address, so that the login page's types load only when it is first opened.
        return router.push(Qt.resolvedUrl("../../features/auth/LoginScreen.qml"))
    }

    // Pages open over the shell only, one at a time: a double click on a tile, or taps that arrive
    // while a page is still coming in, open one page.
    function openPage(page, properties) {
        if (router.busy || router.depth > 1)
            return null
        return router.push(page, properties || {})
    }

    // Makes the dialog at `url` over the window; the dialog opens itself. It is made in this file's
    // context and belongs to the window, so that it outlives the screen that asked for it (a change of
    // layout rebuilds the sections).
    function openDialog(url, properties) {
        const component = Qt.createComponent(url)
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return null
        }
        return component.createObject(window.contentItem, properties || {})
    }

    width: 1280
    height: 800
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    title: "VeltoPID"
    color: Theme.black
    font: Theme.bodyMedium

    palette.window: Theme.black
    palette.windowText: Theme.white
    palette.base: Theme.black
    palette.text: Theme.white
    palette.button: Theme.black
    palette.buttonText: Theme.white
    palette.highlight: Theme.lineStrong
    palette.highlightedText: Theme.white
    palette.placeholderText: Theme.hint
    palette.toolTipBase: Theme.white
    palette.toolTipText: Theme.black

    // Shows a folder dialog for FolderChooser: the desktop's own where its platform theme brings one,
    // else the application's own chooser; when neither can be shown, the wait ends with a failure at once.
    function openFolderDialog(title) {
        if (FolderChooser.nativeDialogs) {
            nativeFolderDialog.active = true
            const desktopDialog = nativeFolderDialog.item
            if (desktopDialog) {
                desktopDialog.title = title
                desktopDialog.open()
                if (desktopDialog.visible)
                    return
            }
        }
        ownFolderDialog.active = true
        const own = ownFolderDialog.item
        if (!own) {
            FolderChooser.unavailable()
            return
        }
        own.title = title
        own.startFolder = SettingsController.state.hasDownloadDirectory ? SettingsController.state.downloadDirectory : ""
        own.open()
    }

    // Both made the first time a folder is asked for, by address, so that start-up neither loads the
    // dialogs module nor creates a dialog.
    Loader {
        id: nativeFolderDialog

        active: false
        source: Qt.resolvedUrl("FolderPicker.qml")
    }

    Loader {
        id: ownFolderDialog

        objectName: "ownFolderDialogLoader"
        active: false
        source: Qt.resolvedUrl("../../features/downloads/FolderChooserDialog.qml")
    }

    // Keys go back to the page the dialog opened over (Escape closes the viewer again).
    Connections {
        function onClosed() {
            if (router.currentItem)
                router.currentItem.forceActiveFocus()
        }

        target: ownFolderDialog.item
        ignoreUnknownSignals: true
    }

    Connections {
        function onFolderRequested(title) {
            window.openFolderDialog(title)
        }

        function onDismissRequested() {
            if (nativeFolderDialog.item)
                nativeFolderDialog.item.close()
            if (ownFolderDialog.item)
                ownFolderDialog.item.close()
        }

        target: FolderChooser
    }

    StackView {
        id: router

        readonly property real rise: 0.02 * height
        // The page animations by name, for checking them as they are declared.
        readonly property var pageAnimations: ({
                "pushEnterOpacity": pushEnterOpacity,
                "pushEnterRise": pushEnterRise,
                "popExitOpacity": popExitOpacity,
                "popExitRise": popExitRise
            })

        objectName: "router"
        anchors.fill: parent
        initialItem: AppShell {
            objectName: "appShell"
            onLoginRequested: window.openLogin()
            onPageRequested: (page, properties) => window.openPage(page, properties)
        }

        pushEnter: Transition {
            NumberAnimation {
                id: pushEnterOpacity
                property: "opacity"
                from: 0
                to: 1
                duration: Theme.pageTransitionDuration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: Theme.easeOutCubic
            }
            NumberAnimation {
                id: pushEnterRise
                property: "y"
                from: router.rise
                to: 0
                duration: Theme.pageTransitionDuration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: Theme.easeOutCubic
            }
        }
        // The page beneath stays as it is; the pause only keeps it visible until the new page is in.
        pushExit: Transition {
            PauseAnimation {
                duration: Theme.pageTransitionDuration
            }
        }
        popEnter: Transition {
            PauseAnimation {
                duration: Theme.pageTransitionDuration
            }
        }
        // The push played backwards: the same curve mirrored in time.
        popExit: Transition {
            NumberAnimation {
                id: popExitOpacity
                property: "opacity"
                from: 1
                to: 0
                duration: Theme.pageTransitionDuration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: Theme.easeInCubic
            }
            NumberAnimation {
                id: popExitRise
                property: "y"
                from: 0
                to: router.rise
                duration: Theme.pageTransitionDuration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: Theme.easeInCubic
            }
        }
        replaceEnter: pushEnter
        replaceExit: pushExit
    }

    NoticeHost {
        anchors.fill: parent
    }

    StartupUpdateCheck {
        objectName: "startupUpdateCheck"
    }
}
