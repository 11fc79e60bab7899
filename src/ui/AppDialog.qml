import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import VeltoPid

// A modal dialog: black, corners of radius 16, a hairline outline, centred over the window. Put the
// buttons into `footer: DialogActions { ... }`; closePolicy: Popup.NoAutoClose makes it undismissable.
// The dialog holds one item, which gets the dialog's width: the item's implicit width (or
// preferredContentWidth) when the window has room, less in a narrow window. An item taller than the
// window allows scrolls between the title and the buttons.
T.Dialog {
    id: control

    // The one item the dialog shows, declared as its child.
    default property Item body
    // The body's width when the window has room for it.
    property real preferredContentWidth: body ? body.implicitWidth : 0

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

    onBodyChanged: {
        if (!body)
            return
        body.parent = scroller.contentItem
        body.width = Qt.binding(() => scroller.width)
    }

    // Made at once rather than deferred (the id does that): the body moves into it as soon as it is set.
    contentItem: Flickable { // qmllint disable deferred-property-id
        id: scroller

        objectName: "dialogScroller"
        implicitWidth: control.preferredContentWidth
        implicitHeight: control.body ? control.body.implicitHeight : 0
        contentWidth: width
        contentHeight: control.body ? control.body.height : 0
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        // Content that fits neither scrolls nor takes drags from the fields in it.
        interactive: contentHeight > height
        clip: interactive

        // In the right padding, beside the content rather than over it.
        ScrollBar.vertical: ScrollBar {
            parent: scroller.parent
            x: scroller.x + scroller.width + (control.rightPadding - width) / 2
            y: scroller.y
            height: scroller.height
            policy: scroller.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }
    }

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
