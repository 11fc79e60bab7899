import QtQuick
import VeltoPid

// The login page's emblem: a shield in a faint disc, with painted rings that breathe in and out.
Item {
    id: logo

    // 0..1, eased; swings to 1 and back in twice the pulse duration.
    property real t
    property int pulseDuration: 3400
    property alias running: pulse.running

    implicitWidth: 112
    implicitHeight: 112

    // The curve is symmetric, so easing the way back equals easing the reversed progress.
    SequentialAnimation on t {
        id: pulse

        loops: Animation.Infinite
        running: true

        NumberAnimation {
            from: 0
            to: 1
            duration: logo.pulseDuration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0.42, 0.0, 0.58, 1.0, 1, 1]
        }
        NumberAnimation {
            from: 1
            to: 0
            duration: logo.pulseDuration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0.42, 0.0, 0.58, 1.0, 1, 1]
        }
    }

    LogoRings {
        anchors.fill: parent
        t: logo.t
    }

    Rectangle {
        anchors.centerIn: parent
        width: 64
        height: 64
        radius: 32
        // White at 5 %.
        color: "#0dffffff"

        AppIcon {
            anchors.centerIn: parent
            name: "shield_rounded"
            size: 32
            opacity: 0.65 + 0.35 * logo.t
        }
    }
}
