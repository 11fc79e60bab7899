import QtQuick
import QtQuick.Templates as T
import VeltoPid

// A modal dialog: black, corners of radius 16, a hairline outline, centred over the window. Put the
// buttons into `footer: DialogActions { ... }`; closePolicy: Popup.NoAutoClose makes it undismissable.
T.Dialog {
    id: control

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    implicitWidth: Math.max(280, implicitContentWidth + leftPadding + rightPadding,
                            implicitHeaderWidth, implicitFooterWidth)
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
                    + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                    + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0)
    width: parent ? Math.min(implicitWidth, parent.width - 80) : implicitWidth
    height: parent ? Math.min(implicitHeight, parent.height - 48) : implicitHeight
    padding: 24
    topPadding: title.length > 0 ? 16 : 24
    modal: true
    focus: true
    font: Theme.bodyMedium

    header: Text {
        visible: control.title.length > 0
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        text: control.title
        font: Theme.headlineSmall
        color: Theme.white
        wrapMode: Text.Wrap
    }

    background: Rectangle {
        radius: 16
        color: Theme.black
        border.width: 1
        border.color: Theme.line
    }

    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.54)
    }

    enter: Transition {
        NumberAnimation {
            property: "opacity"
            from: 0
            to: 1
            duration: 150
            easing.type: Easing.OutCubic
        }
    }
    exit: Transition {
        NumberAnimation {
            property: "opacity"
            from: 1
            to: 0
            duration: 150
        }
    }
}
