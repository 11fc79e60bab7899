import QtQuick
import QtQuick.Templates as T
import VeltoPid

// An on/off choice: a pill with a round knob, white while on, outlined while off.
T.Switch {
    id: control

    implicitWidth: 52
    implicitHeight: 40
    padding: 0
    hoverEnabled: true
    Accessible.role: Accessible.CheckBox
    Accessible.checked: checked

    indicator: Rectangle {
        x: (control.width - width) / 2
        y: (control.height - height) / 2
        width: 52
        height: 32
        radius: 16
        color: control.checked ? Theme.white : control.hovered ? Theme.hover : "transparent"
        border.width: 2
        border.color: control.checked ? Theme.white : Theme.muted

        Rectangle {
            objectName: "switchKnob"
            width: control.checked ? 24 : 16
            height: width
            radius: width / 2
            x: control.checked ? parent.width - width - 4 : 8
            anchors.verticalCenter: parent.verticalCenter
            color: control.checked ? Theme.black : Theme.muted

            Behavior on x {
                NumberAnimation {
                    duration: 120
                    easing.type: Easing.OutCubic
                }
            }
        }
    }

    contentItem: Item {}
}
