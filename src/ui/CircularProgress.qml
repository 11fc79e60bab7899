import QtQuick
import VeltoPid

// A progress ring: indeterminate (spinning arc) while `value` is negative, otherwise filled to value
// (0 to 1). Drawn on the track colour.
Item {
    id: ring

    property real size: 36
    property real strokeWidth: 4
    property real value: -1
    property color color: Theme.white
    property color trackColor: Theme.line
    readonly property bool indeterminate: value < 0
    // A canvas paints even while hidden, so it is made only once the ring first shows.
    property bool shownOnce: false

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.ProgressBar

    function noteShown() {
        if (visible)
            shownOnce = true
    }

    onVisibleChanged: noteShown()
    Component.onCompleted: noteShown()

    Loader {
        anchors.fill: parent
        active: ring.shownOnce

        sourceComponent: Canvas {
            id: canvas

            objectName: "ringCanvas"

            property real sweep

            anchors.fill: parent
            antialiasing: true
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const r = (Math.min(width, height) - ring.strokeWidth) / 2
                const cx = width / 2
                const cy = height / 2
                ctx.lineWidth = ring.strokeWidth
                ctx.lineCap = "butt"
                ctx.strokeStyle = ring.trackColor
                ctx.beginPath()
                ctx.arc(cx, cy, r, 0, 2 * Math.PI)
                ctx.stroke()
                const portion = ring.indeterminate ? sweep : Math.max(0, Math.min(1, ring.value))
                if (portion <= 0)
                    return
                ctx.strokeStyle = ring.color
                ctx.beginPath()
                ctx.arc(cx, cy, r, -Math.PI / 2, -Math.PI / 2 + portion * 2 * Math.PI)
                ctx.stroke()
            }
            onSweepChanged: requestPaint()

            Connections {
                target: ring

                function onValueChanged() {
                    canvas.requestPaint()
                }
                function onColorChanged() {
                    canvas.requestPaint()
                }
            }

            SequentialAnimation on sweep {
                running: ring.indeterminate && ring.visible
                loops: Animation.Infinite

                NumberAnimation {
                    from: 0.05
                    to: 0.75
                    duration: 700
                    easing.type: Easing.InOutCubic
                }
                NumberAnimation {
                    from: 0.75
                    to: 0.05
                    duration: 700
                    easing.type: Easing.InOutCubic
                }
            }

            RotationAnimator on rotation {
                running: ring.indeterminate && ring.visible
                loops: Animation.Infinite
                from: 0
                to: 360
                duration: 1000
            }
        }
    }
}
