import QtQuick
import VeltoPid

// Icon (or progress ring) and label of the shared buttons.
Item {
    id: content

    property string iconName
    property bool busy: false
    property string text
    property font font
    property color color
    property color busyColor: color

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    Row {
        id: row

        anchors.centerIn: parent
        spacing: 8

        CircularProgress {
            objectName: "buttonBusy"
            anchors.verticalCenter: parent.verticalCenter
            visible: content.busy
            size: 18
            strokeWidth: 2
            color: content.busyColor
        }

        AppIcon {
            objectName: "buttonIcon"
            anchors.verticalCenter: parent.verticalCenter
            visible: !content.busy && content.iconName.length > 0
            name: content.iconName
            size: 18
            color: content.color
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: content.text
            font: content.font
            color: content.color
        }
    }
}
