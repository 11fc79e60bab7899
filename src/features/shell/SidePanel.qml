import QtQuick
import QtQuick.Layouts
import VeltoPid

// The wide layout's right-hand panel: the current artwork's tags (while the resolve section is shown)
// above the advert block.
Item {
    id: panel

    property bool showTags: false

    implicitWidth: 280

    Rectangle {
        width: 1
        height: parent.height
        color: Theme.line
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 1
        spacing: 0

        Item {
            Layout.fillHeight: true
        }
    }
}
