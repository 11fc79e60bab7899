import QtQuick
import VeltoPid

// One of the vendored icons (assets/icons/<name>.svg), decoded at its display size and drawn in `color`.
Image {
    id: icon

    // File name without ".svg", e.g. "search_rounded".
    property string name
    property real size: 24
    property color color: Theme.white
    // Decoded the first time the icon shows, then kept: the hidden parts of a screen (banners, the
    // artwork view before a lookup) cost nothing at start.
    property bool shownOnce: false

    width: size
    height: size
    sourceSize.width: size
    sourceSize.height: size
    fillMode: Image.PreserveAspectFit
    source: name.length > 0 && shownOnce ? Theme.iconSource(name, color) : ""
    // Icons carry no meaning of their own for assistive technologies unless the user gives them a name.
    Accessible.ignored: true

    function noteShown() {
        if (visible)
            shownOnce = true
    }

    onVisibleChanged: noteShown()
    Component.onCompleted: noteShown()
}
