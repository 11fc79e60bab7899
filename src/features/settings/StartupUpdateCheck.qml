import QtQuick
import VeltoPid

// Looks once, after the window's first frame, whether the configuration loaded at start announces a
// newer version, and if so shows the update dialog over the window.
Item {
    id: check

    property string currentVersion: UpdateCheck.currentVersion
    property bool done: false
    property var dialog: null

    function run() {
        if (done)
            return
        done = true
        const update = UpdateCheck.updateFor(currentVersion)
        if (Object.keys(update).length === 0)
            return
        // By address, so that the dialog's types load only when there is an update to show. The window
        // holds it, as it holds every dialog (the linter knows the window only as a QQuickWindow).
        const window = check.Window.window
        dialog = window.openDialog(Qt.resolvedUrl("UpdateDialog.qml"), { // qmllint disable type
            "currentVersion": currentVersion,
            "update": update
        })
    }

    Connections {
        function onFrameSwapped() {
            check.run()
        }

        target: check.Window.window
        enabled: !check.done
    }
}
