import QtQuick
import QtQuick.Templates as T
import VeltoPid

// The narrow layout's drawer button: a menu icon while the drawer is closed, a close icon while it is
// open. On a change the incoming icon turns through one full revolution and the outgoing one turns back.
T.AbstractButton {
    id: control

    property bool open: false
    // True while the two icons swap.
    readonly property bool swapping: swap.running

    implicitWidth: 36
    implicitHeight: 36
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: open ? "关闭菜单" : "打开菜单"

    onOpenChanged: {
        swap.stop()
        const incoming = open ? closeIcon : menuIcon
        const outgoing = open ? menuIcon : closeIcon
        turnIn.target = incoming
        turnOut.target = outgoing
        swap.start()
    }

    ParallelAnimation {
        id: swap

        NumberAnimation {
            id: turnIn

            property: "rotation"
            from: 0
            to: 360
            duration: 180
        }
        NumberAnimation {
            id: turnOut

            property: "rotation"
            from: 360
            to: 0
            duration: 180
        }
    }

    background: InkLayer {
        radius: 10
        hovered: control.hovered || control.visualFocus
        pressed: control.pressed
        pressPoint: Qt.point(control.pressX, control.pressY)
    }

    AppIcon {
        id: menuIcon

        objectName: "menuIcon"
        anchors.centerIn: parent
        visible: !control.open || control.swapping
        name: "menu_rounded"
        size: 26
    }

    AppIcon {
        id: closeIcon

        objectName: "closeIcon"
        anchors.centerIn: parent
        visible: control.open || control.swapping
        name: "close_rounded"
        size: 26
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
