import QtQuick
import QtQuick.Controls.Basic

// The application window: black, with one route. Pages opened later are pushed onto the stack.
ApplicationWindow {
    id: window

    width: 1280
    height: 800
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    title: "VeltoPID"
    color: "black"

    StackView {
        id: router

        objectName: "router"
        anchors.fill: parent
        initialItem: Rectangle {
            objectName: "homeRoute"
            color: "black"
        }
    }
}
