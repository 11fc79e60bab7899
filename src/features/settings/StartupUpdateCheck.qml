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
        // The dialog opens itself once made.
        dialog = updateDialog.createObject(check, {
            "currentVersion": currentVersion,
            "update": update
        })
    }

    Component {
        id: updateDialog

        UpdateDialog {}
    }

    Connections {
        function onFrameSwapped() {
            check.run()
        }

        target: check.Window.window
        enabled: !check.done
    }
}
