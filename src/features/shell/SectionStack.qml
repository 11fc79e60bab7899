import QtQuick
import QtQuick.Layouts
import VeltoPid

// The three sections; only the selected one shows. Home is built at once, history and settings the
// first time they are selected, so that the first frame makes only what it shows. A section once built
// is kept alive: its state (scroll position, open dialogs) survives switching.
StackLayout {
    id: stack

    // A section scrolled or zoomed draws only in its own area, never over the bar or the side panel.
    clip: true

    // Looking at the history while signed in starts its first fetch, as the history section would: the
    // list is ready by the time the section is first opened.
    readonly property bool historyPrefetched: AuthController.state.signedIn && !HistoryProvider.loading

    signal loginRequested
    signal pageRequested(var page, var properties)

    function buildSelected() {
        if (currentIndex === NavigationIndex.History)
            historySection.active = true
        else if (currentIndex === NavigationIndex.Settings)
            settingsSection.active = true
    }

    onCurrentIndexChanged: buildSelected()
    Component.onCompleted: buildSelected()

    HomeScreen {
        objectName: "homeScreen"
        onPageRequested: (page, properties) => stack.pageRequested(page, properties)
    }

    Loader {
        id: historySection

        objectName: "historySection"
        active: false
        sourceComponent: HistoryScreen {
            objectName: "historyScreen"
            onLoginRequested: stack.loginRequested()
        }
    }

    Loader {
        id: settingsSection

        objectName: "settingsSection"
        active: false
        sourceComponent: SettingsScreen {
            objectName: "settingsScreen"
            onLoginRequested: stack.loginRequested()
        }
    }
}
