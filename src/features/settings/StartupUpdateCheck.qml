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
        // By address, so that the dialog's types load only when there is an update to show. The dialog
        // opens itself once made.
        const component = Qt.createComponent(Qt.resolvedUrl("UpdateDialog.qml"))
        dialog = component.createObject(check, {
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
