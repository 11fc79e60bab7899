import QtQuick
import VeltoPid

// The viewer's pan-and-zoom area: the picture fitted inside, then zoomed between 0.8 and 2.5 times about
// the pointer (wheel, pinch) or between fit and 2× by a double-click, and dragged while larger than the
// area. Zoomed in, a sharper copy decoded at the zoomed size replaces the fitted one once it is ready.
Item {
    id: stage

    // The page: {pageIndex, width, height, previewUrl}
    property var page: ({})
    property real minimumZoom: 0.8
    property real maximumZoom: 2.5

    property real zoom: 1
    property real offsetX: 0
    property real offsetY: 0
    // The picture's own proportions are known before it loads, so its box never jumps.
    readonly property real aspect: page.width > 0 && page.height > 0 ? page.width / page.height : 1
    readonly property real fittedWidth: Math.min(width, height * aspect)
    readonly property real fittedHeight: fittedWidth / aspect
    readonly property alias photo: photo
    readonly property alias picture: fitted
    readonly property bool zoomed: zoom > 1.001
    // A double-click's zoom is on its way.
    readonly property bool animating: toggle.running

    signal backRequested

    function clamp(value, low, high) {
        return Math.max(low, Math.min(high, value))
    }

    // Keeps the picture centred along an axis where it is smaller than the area, and its edges outside
    // the area where it is larger.
    function settle() {
        const w = fittedWidth * zoom
        const h = fittedHeight * zoom
        offsetX = w <= width ? (width - w) / 2 : clamp(offsetX, width - w, 0)
        offsetY = h <= height ? (height - h) / 2 : clamp(offsetY, height - h, 0)
    }

    function zoomTo(target, px, py) {
        const z = clamp(target, minimumZoom, maximumZoom)
        offsetX = px - (px - offsetX) * z / zoom
        offsetY = py - (py - offsetY) * z / zoom
        zoom = z
        settle()
    }

    function zoomBy(factor, px, py) {
        zoomTo(zoom * factor, px, py)
    }

    // Fit again, without animation (a new page, a new size of the window).
    function reset() {
        toggle.stop()
        zoom = 1
        settle()
        // The sharper copy belongs to the page and the zoom it was made for.
        sharp.drop()
    }

    // Double-click: back to fit when zoomed in, else 2× about the point.
    function toggleAt(px, py) {
        toggle.fromZoom = zoom
        toggle.fromX = offsetX
        toggle.fromY = offsetY
        if (zoomed) {
            toggle.toZoom = 1
            toggle.toX = (width - fittedWidth) / 2
            toggle.toY = (height - fittedHeight) / 2
        } else {
            const z = 2
            const w = fittedWidth * z
            const h = fittedHeight * z
            const x = px - (px - offsetX) * z / zoom
            const y = py - (py - offsetY) * z / zoom
            toggle.toZoom = z
            toggle.toX = w <= width ? (width - w) / 2 : clamp(x, width - w, 0)
            toggle.toY = h <= height ? (height - h) / 2 : clamp(y, height - h, 0)
        }
        toggle.restart()
    }

    clip: true
    onWidthChanged: settle()
    onHeightChanged: settle()
    onPageChanged: reset()

    NumberAnimation {
        id: toggle

        property real fromZoom
        property real fromX
        property real fromY
        property real toZoom
        property real toX
        property real toY
        property real t: 0

        target: toggle
        property: "t"
        from: 0
        to: 1
        duration: 250
        easing.type: Easing.BezierSpline
        easing.bezierCurve: Theme.fastOutSlowIn
        onTChanged: {
            stage.zoom = fromZoom + (toZoom - fromZoom) * t
            stage.offsetX = fromX + (toX - fromX) * t
            stage.offsetY = fromY + (toY - fromY) * t
        }
    }

    Item {
        id: photo

        objectName: "viewerPhoto"
        x: stage.offsetX
        y: stage.offsetY
        width: stage.fittedWidth * stage.zoom
        height: stage.fittedHeight * stage.zoom

        AuthImage {
            id: fitted

            objectName: "viewerPicture"
            anchors.fill: parent
            url: stage.page.previewUrl || ""
            fit: "contain"
            drawnSize: Qt.size(stage.fittedWidth, stage.fittedHeight)
        }

        AuthImage {
            id: sharp

            objectName: "viewerSharpPicture"
            anchors.fill: parent
            visible: stage.zoomed && status === Image.Ready
            url: stage.page.previewUrl || ""
            active: sharpSize.width > stage.fittedWidth + 1
            fit: "contain"
            drawnSize: sharpSize.width > 0 ? sharpSize : Qt.size(stage.fittedWidth, stage.fittedHeight)

            // Follows the zoom once it rests, so that a running zoom does not decode at every step.
            property size sharpSize: Qt.size(0, 0)

            function drop() {
                settled.stop()
                sharpSize = Qt.size(0, 0)
            }

            Timer {
                id: settled

                interval: 200
                onTriggered: sharp.sharpSize = Qt.size(photo.width, photo.height)
            }

            Connections {
                target: stage

                function onZoomChanged() {
                    if (stage.zoomed)
                        settled.restart()
                    else
                        sharp.drop()
                }
            }
        }
    }

    PinchHandler {
        id: pinch

        property real last: 1

        target: null
        onActiveChanged: last = 1
        onActiveScaleChanged: {
            stage.zoomBy(activeScale / last, centroid.position.x, centroid.position.y)
            last = activeScale
        }
    }

    MouseArea {
        id: mouse

        property real lastX
        property real lastY

        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.BackButton
        cursorShape: pressed ? Qt.ClosedHandCursor : stage.zoomed ? Qt.OpenHandCursor : Qt.ArrowCursor
        onPressed: mouse => {
            if (mouse.button === Qt.BackButton) {
                stage.backRequested()
                return
            }
            lastX = mouse.x
            lastY = mouse.y
        }
        onPositionChanged: mouse => {
            stage.offsetX += mouse.x - lastX
            stage.offsetY += mouse.y - lastY
            lastX = mouse.x
            lastY = mouse.y
            stage.settle()
        }
        onDoubleClicked: mouse => stage.toggleAt(mouse.x, mouse.y)
        onWheel: wheel => {
            // A notch (120) zooms by about 19 %; touchpads send smaller steps.
            const steps = wheel.angleDelta.y !== 0 ? wheel.angleDelta.y : wheel.pixelDelta.y * 2
            if (steps !== 0)
                stage.zoomBy(Math.pow(2, steps / 480), wheel.x, wheel.y)
        }
    }
}
