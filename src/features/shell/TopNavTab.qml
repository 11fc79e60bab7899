import QtQuick
import QtQuick.Templates as T
import VeltoPid

// One navigation tab of the wide top bar: icon and label, white with an underline when selected.
T.AbstractButton {
    id: control

    property string iconName
    property bool selected: false
    property color tint: selected ? Theme.white : Theme.muted

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: 40
    leftPadding: 14
    rightPadding: 14
    hoverEnabled: true
    Accessible.role: Accessible.PageTab
    Accessible.name: text
    Accessible.selected: selected

    Behavior on tint {
        ColorAnimation {
            duration: 280
            easing.type: Easing.BezierSpline
            easing.bezierCurve: Theme.fastOutSlowIn
        }
    }

    background: Item {
        InkLayer {
            anchors.fill: parent
            radius: 8
            hovered: control.hovered || control.visualFocus
            pressed: control.pressed
            pressPoint: Qt.point(control.pressX, control.pressY)
        }

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 2
            color: control.selected ? Theme.white : "transparent"

            Behavior on color {
                ColorAnimation {
                    duration: 280
                    easing.type: Easing.BezierSpline
                    easing.bezierCurve: Theme.fastOutSlowIn
                }
            }
        }
    }

    contentItem: Row {
        spacing: 8

        AppIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: control.iconName
            size: 18
            color: control.tint
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font: Theme.font(14, Font.DemiBold)
            color: control.tint
        }
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
