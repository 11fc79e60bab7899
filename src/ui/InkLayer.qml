import QtQuick
import VeltoPid

// Hover highlight and press ripple of a control; place it in the control's background.
Item {
    id: ink

    property bool hovered: false
    property bool pressed: false
    property real radius: 0
    // Where the press happened, in this item's coordinates.
    property point pressPoint: Qt.point(width / 2, height / 2)
    // Circular controls spread the ripple from their middle so that it stays inside the circle.
    property bool centered: false
    property color highlightColor: Theme.hover
    property color splashColor: Theme.press

    Rectangle {
        anchors.fill: parent
        radius: ink.radius
        color: ink.hovered ? ink.highlightColor : "transparent"

        Behavior on color {
            ColorAnimation {
                duration: 200
            }
        }
    }

    Item {
        anchors.fill: parent
        clip: true

        Rectangle {
            id: splash

            readonly property real reach: ink.centered
                                          ? Math.min(ink.width, ink.height) / 2
                                          : Math.sqrt(Math.pow(Math.max(origin.x, ink.width - origin.x), 2)
                                                      + Math.pow(Math.max(origin.y, ink.height - origin.y), 2))
            property point origin: Qt.point(ink.width / 2, ink.height / 2)
            property real spread: 0

            x: origin.x - width / 2
            y: origin.y - height / 2
            width: 2 * reach * spread
            height: width
            radius: width / 2
            color: ink.splashColor
            opacity: 0
        }
    }

    onPressedChanged: {
        if (pressed) {
            fade.stop()
            splash.origin = centered ? Qt.point(width / 2, height / 2) : pressPoint
            splash.spread = 0
            splash.opacity = 1
            grow.restart()
        } else {
            fade.restart()
        }
    }

    NumberAnimation {
        id: grow

        target: splash
        property: "spread"
        to: 1
        duration: 300
        easing.type: Easing.OutCubic
    }

    SequentialAnimation {
        id: fade

        // A quick click still shows the ripple spreading before it fades.
        ScriptAction {
            script: if (grow.running) grow.complete()
        }
        NumberAnimation {
            target: splash
            property: "opacity"
            to: 0
            duration: 200
        }
    }
}
