import QtQuick
import QtQuick.Templates as T
import VeltoPid

// A round button showing one icon, with an optional tooltip that also names it for assistive technologies.
T.Button {
    id: control

    property string iconName
    // Draws the icon mirrored left to right (one chevron serves both directions).
    property bool iconMirrored: false
    property real iconSize: 24
    property color iconColor: Theme.white
    property string toolTip

    implicitWidth: iconSize + leftPadding + rightPadding
    implicitHeight: iconSize + topPadding + bottomPadding
    padding: 8
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.name: toolTip

    contentItem: Item {
        implicitWidth: control.iconSize
        implicitHeight: control.iconSize

        AppIcon {
            anchors.centerIn: parent
            name: control.iconName
            mirror: control.iconMirrored
            size: control.iconSize
            color: control.enabled ? control.iconColor : Theme.disabled
        }
    }

    background: InkLayer {
        radius: Math.min(width, height) / 2
        centered: true
        hovered: control.hovered || control.visualFocus
        pressed: control.pressed
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
        enabled: control.enabled
    }

    AppToolTip {
        text: control.toolTip
        visible: control.hovered && control.toolTip.length > 0
    }
}
