import QtQuick
import QtQuick.Templates as T
import VeltoPid

// A secondary action: transparent with a hairline outline, corners of radius 10, white text.
T.Button {
    id: control

    property string iconName
    property bool busy: false
    readonly property color contentColor: enabled ? Theme.white : Theme.disabled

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
    }

    background: Rectangle {
        implicitHeight: 40
        radius: 10
        color: "transparent"
        border.width: 1
        border.color: control.enabled ? Theme.scheme.outline : Theme.line

        InkLayer {
            anchors.fill: parent
            radius: parent.radius
            hovered: control.hovered || control.visualFocus
            pressed: control.pressed
            pressPoint: Qt.point(control.pressX, control.pressY)
        }
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
        enabled: control.enabled
    }
}
