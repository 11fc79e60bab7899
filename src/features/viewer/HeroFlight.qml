import QtQuick
import VeltoPid

// A picture flying between two places of the window (a page tile and the viewer), drawn above every
// page. It crops to its box on the way, so that it matches the tile at one end and the uncropped
// picture at the other. Made on demand and gone once it has landed.
Item {
    id: flight

    property rect from
    property rect to
    property alias source: picture.source
    property alias sourceSize: picture.sourceSize
    property int duration: Theme.pageTransitionDuration
    // What the one who started the flight does once it has landed.
    property var done: () => {}

    // On its way; false once landed, also while the object waits to be deleted.
    readonly property bool flying: run.running

    signal landed

    function start() {
        x = from.x
        y = from.y
        width = from.width
        height = from.height
        run.start()
    }

    // Turns the flight towards another place from where it is now, without landing first.
    function redirect(target) {
        run.stop()
        from = Qt.rect(x, y, width, height)
        to = target
        start()
    }

    clip: true

    Rectangle {
        anchors.fill: parent
        color: "#212121"
        visible: picture.status !== Image.Ready
    }

    Image {
        id: picture

        anchors.fill: parent
        fillMode: Image.PreserveAspectCrop
        cache: true
        smooth: true
    }

    ParallelAnimation {
        id: run

        onFinished: flight.landed()

        NumberAnimation {
            target: flight
            property: "x"
            to: flight.to.x
            duration: flight.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: Theme.fastOutSlowIn
        }
        NumberAnimation {
            target: flight
            property: "y"
            to: flight.to.y
            duration: flight.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: Theme.fastOutSlowIn
        }
        NumberAnimation {
            target: flight
            property: "width"
            to: flight.to.width
            duration: flight.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: Theme.fastOutSlowIn
        }
        NumberAnimation {
            target: flight
            property: "height"
            to: flight.to.height
            duration: flight.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: Theme.fastOutSlowIn
        }
    }
}
