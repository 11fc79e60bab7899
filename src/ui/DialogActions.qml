import QtQuick
import VeltoPid

// The button row at the bottom right of an AppDialog.
Item {
    default property alias buttons: row.data

    implicitWidth: row.implicitWidth + 48
    implicitHeight: row.implicitHeight + 24

    Row {
        id: row

        anchors.right: parent.right
        anchors.rightMargin: 24
        anchors.top: parent.top
        spacing: 8
    }
}
