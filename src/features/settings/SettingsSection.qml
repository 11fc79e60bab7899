import QtQuick
import VeltoPid

// A titled group of settings rows: the caption above, the rows (each draws the divider above itself
// except the first) and a hairline under the group; never wider than 900.
Column {
    id: section

    property string title
    default property alias rows: rowColumn.data

    width: Math.min(parent ? parent.width : 900, 900)
    topPadding: 20

    Text {
        leftPadding: 16
        bottomPadding: 6
        text: section.title
        color: Theme.muted
        font: Theme.font(12, Font.Bold)
    }

    Column {
        id: rowColumn

        width: parent.width
    }

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.line
    }
}
