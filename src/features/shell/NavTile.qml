import QtQuick
import QtQuick.Templates as T
import VeltoPid

// One navigation entry of the drawer: icon and label, white with a bar on the left when selected.
T.AbstractButton {
    id: control

    property string iconName
    property bool selected: false
    property color tint: selected ? Theme.white : Theme.muted

    implicitHeight: 50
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
            radius: 10
            hovered: control.hovered || control.visualFocus
            pressed: control.pressed
            pressPoint: Qt.point(control.pressX, control.pressY)
        }

        Rectangle {
            width: 2
            height: parent.height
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
        spacing: 16

        AppIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: control.iconName
            size: 22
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
