import QtQuick
import QtQuick.Templates as T
import VeltoPid

// A quiet action: white semi-bold text without a frame.
T.Button {
    id: control

    property string iconName
    property bool busy: false
    property color color: Theme.white
    readonly property color contentColor: enabled ? color : Theme.disabled

    implicitWidth: Math.max(64, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 40
    leftPadding: 12
    rightPadding: iconName.length > 0 || busy ? 16 : 12
    hoverEnabled: true
    font: Theme.font(14, Font.DemiBold)

    contentItem: ButtonContent {
        iconName: control.iconName
        busy: control.busy
        text: control.text
        font: control.font
        color: control.contentColor
    }

    background: InkLayer {
        implicitHeight: 40
        radius: height / 2
        hovered: control.hovered || control.visualFocus
        pressed: control.pressed
        pressPoint: Qt.point(control.pressX, control.pressY)
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
        enabled: control.enabled
    }
}
