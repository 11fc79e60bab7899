import QtQuick
import QtQuick.Templates as T
import VeltoPid

// A thin progress bar: white on the track colour; `indeterminate` slides a segment back and forth.
T.ProgressBar {
    id: control

    implicitWidth: 200
    implicitHeight: 4

    background: Rectangle {
        implicitHeight: 4
        color: Theme.line
    }

    contentItem: Item {
        clip: true

        Rectangle {
            visible: !control.indeterminate
            width: control.visualPosition * parent.width
            height: parent.height
            color: Theme.white
        }

        Rectangle {
            property real phase

            visible: control.indeterminate
            width: parent.width * 0.4
            height: parent.height
            x: -width + phase * (parent.width + width)
            color: Theme.white

            NumberAnimation on phase {
                running: control.indeterminate && control.visible
                loops: Animation.Infinite
                from: 0
                to: 1
                duration: 1500
                easing.type: Easing.InOutQuad
            }
        }
    }
}
