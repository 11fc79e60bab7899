import QtQuick
import QtQuick.Layouts
import VeltoPid

// The three sections, all built at once and kept alive; only the selected one shows.
StackLayout {
    id: stack

    signal loginRequested
    signal pageRequested(var page, var properties)

    HomeScreen {
        objectName: "homeScreen"
        onPageRequested: (page, properties) => stack.pageRequested(page, properties)
    }

    HistoryScreen {
        objectName: "historyScreen"
        onLoginRequested: stack.loginRequested()
    }

    SettingsScreen {
        objectName: "settingsScreen"
        onLoginRequested: stack.loginRequested()
    }
}
