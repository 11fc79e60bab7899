import QtQuick
import QtQuick.Templates as T
import VeltoPid

// The main action: white with black text, corners of radius 10, an optional leading icon; `busy` puts
// a small progress ring in the icon's place.
T.Button {
    id: control

    property string iconName
    property bool busy: false
    readonly property color contentColor: enabled ? Theme.black : Theme.disabled

    implicitWidth: Math.max(64, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 40
    leftPadding: iconName.length > 0 || busy ? 16 : 24
    rightPadding: 24
    hoverEnabled: true
    font: Theme.labelLarge

    contentItem: ButtonContent {
        iconName: control.iconName
        busy: control.busy
        text: control.text
        font: control.font
        color: control.contentColor
        busyColor: Theme.white
    }

    background: Rectangle {
        implicitHeight: 40
        radius: 10
        color: control.enabled ? Theme.white : Theme.disabledFill

        InkLayer {
            anchors.fill: parent
            radius: parent.radius
            hovered: control.hovered || control.visualFocus
            pressed: control.pressed
            pressPoint: Qt.point(control.pressX, control.pressY)
            // Black ink on the white fill.
            highlightColor: Qt.rgba(0, 0, 0, 0.08)
            splashColor: Qt.rgba(0, 0, 0, 0.1)
        }
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
        enabled: control.enabled
    }
}
