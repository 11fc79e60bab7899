import QtQuick
import VeltoPid

// Shows the notices asked for through Notices, floating above the bottom of the area it fills. A new
// notice replaces the one on screen.
Item {
    id: host

    readonly property string currentText: notice.shown ? notice.text : ""

    function show(text: string, duration: int) {
        notice.text = text
        hideTimer.interval = duration
        hideTimer.restart()
        notice.shown = true
    }

    Connections {
        target: Notices

        function onRequested(text, duration) {
            host.show(text, duration)
        }
    }

    Timer {
        id: hideTimer

        onTriggered: notice.shown = false
    }

    Notice {
        id: notice

        property bool shown: false

        objectName: "notice"
        x: 15
        width: host.width - 30
        y: host.height - height - 10 + (shown ? 0 : 12)
        opacity: shown ? 1 : 0
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation {
                duration: 250
                easing.type: Easing.OutCubic
            }
        }
        Behavior on y {
            NumberAnimation {
                duration: 250
                easing.type: Easing.OutCubic
            }
        }
    }
}
