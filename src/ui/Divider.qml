import QtQuick
import VeltoPid

// A one-pixel hairline across its width, optionally indented at either end.
Item {
    property real indent: 0
    property real endIndent: 0
    property color color: Theme.line

    implicitHeight: 1

    Rectangle {
        x: parent.indent
        width: parent.width - parent.indent - parent.endIndent
        height: 1
        color: parent.color
    }
}
