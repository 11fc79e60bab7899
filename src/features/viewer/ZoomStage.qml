import QtQuick
import VeltoPid

// The viewer's pan-and-zoom area: the picture fitted inside, then zoomed between 0.8 and 2.5 times about
// the pointer (wheel, pinch) or between fit and 2× by a double-click, and dragged while larger than the
// area. Zoomed in, a sharper copy decoded at the zoomed size replaces the fitted one once it is ready.
// Not zoomed in, a sideways drag pulls the picture along and, when long enough, asks for the page
// beside it.
Item {
    id: stage

    // The page: {pageIndex, width, height, previewUrl}
    property var page: ({})
    // The page is an animation: its original is played over the still first frame once it is here.
    property bool animated: false
    property real minimumZoom: 0.8
    property real maximumZoom: 2.5

    property real zoom: 1
    property real offsetX: 0
    property real offsetY: 0
    // Whether there is a page before and after this one to swipe to.
    property bool hasPrevious: false
    property bool hasNext: false
    // How far an unzoomed picture has been dragged sideways.
    property real swipeX: 0
    // A sideways drag at least this long turns the page; a shorter one springs back.
    readonly property real swipeDistance: Math.max(48, width / 8)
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
    // -1 for the previous page, 1 for the next.
    signal stepRequested(int delta)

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
        springBack.stop()
        swipeX = 0
        zoom = 1
        settle()
        // The sharper copy belongs to the page and the zoom it was made for.
        sharp.drop()
    }

    // Pulls the unzoomed picture along; past the first or the last page it follows at a third.
    function swipeTo(dx) {
        swipeX = dx < 0 && !hasNext || dx > 0 && !hasPrevious ? dx / 3 : dx
    }

    function endSwipe() {
        const delta = swipeX <= -swipeDistance && hasNext ? 1 : swipeX >= swipeDistance && hasPrevious ? -1 : 0
        if (delta !== 0) {
            swipeX = 0
            stepRequested(delta)
        } else if (swipeX !== 0) {
            springBack.restart()
        }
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
    // A page of other proportions may arrive after the page itself has been taken in.
    onFittedWidthChanged: settle()
    onFittedHeightChanged: settle()
    onPageChanged: reset()

    NumberAnimation {
        id: springBack

        target: stage
        property: "swipeX"
        to: 0
        duration: 200
        easing.type: Easing.BezierSpline
        easing.bezierCurve: Theme.easeOutCubic
    }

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
        x: stage.offsetX + stage.swipeX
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

        AnimatedImage {
            id: motion

            objectName: "viewerAnimation"
            anchors.fill: parent
            visible: stage.animated && status === AnimatedImage.Ready
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            cache: false
            playing: visible
            smooth: true

            // The fetch under way; its answer is taken only while it is still the page's own.
            property int ticket: 0

            function fetch() {
                source = ""
                ticket = stage.animated && stage.page.downloadUrl
                         ? PagePictures.fetchAnimation(stage.page.downloadUrl, RemoteConfigController.state.backendBaseUrl || "")
                         : 0
            }

            Component.onCompleted: fetch()

            Connections {
                target: stage

                function onPageChanged() { motion.fetch() }
                function onAnimatedChanged() { motion.fetch() }
            }

            Connections {
                target: PagePictures

                function onAnimationReady(ticket, file) {
                    if (ticket === motion.ticket)
                        motion.source = file
                }
            }
        }

        AuthImage {
            id: sharp

            objectName: "viewerSharpPicture"
            anchors.fill: parent
            visible: stage.zoomed && status === Image.Ready
            url: stage.page.previewUrl || ""
            active: !stage.animated && sharpSize.width > stage.fittedWidth + 1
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
        property real pressX
        // Decided at the press: an unzoomed picture swipes, a zoomed one pans.
        property bool swiping: false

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
            pressX = mouse.x
            swiping = !stage.zoomed
            springBack.stop()
        }
        onPositionChanged: mouse => {
            if (swiping) {
                stage.swipeTo(mouse.x - pressX)
                return
            }
            stage.offsetX += mouse.x - lastX
            stage.offsetY += mouse.y - lastY
            lastX = mouse.x
            lastY = mouse.y
            stage.settle()
        }
        onReleased: {
            if (swiping)
                stage.endSwipe()
            swiping = false
        }
        onCanceled: {
            if (swiping)
                springBack.restart()
            swiping = false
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
