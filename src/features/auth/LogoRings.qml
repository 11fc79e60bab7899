import QtQuick

// The rings behind the login emblem, painted for one value of the pulse.
Canvas {
    id: rings

    property real t: 0

    antialiasing: true
    onTChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const cx = width / 2
        const cy = height / 2
        const r = Math.min(width, height) / 2
        const white = alpha => Qt.rgba(1, 1, 1, alpha)

        ctx.fillStyle = white(0.04 + 0.05 * t)
        ctx.beginPath()
        ctx.arc(cx, cy, r, 0, 2 * Math.PI)
        ctx.fill()

        ctx.strokeStyle = white(0.10 + 0.08 * t)
        ctx.lineWidth = 0.5
        ctx.beginPath()
        ctx.arc(cx, cy, r * (0.95 + 0.05 * t), 0, 2 * Math.PI)
        ctx.stroke()

        ctx.strokeStyle = white(0.22)
        ctx.lineWidth = 1
        ctx.beginPath()
        ctx.arc(cx, cy, r / 1.4, 0, 2 * Math.PI)
        ctx.stroke()
    }
}
