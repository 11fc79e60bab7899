import QtQuick
import QtQuick.Layouts
import VeltoPid

// A one-line notice: a bar of the colour along the left edge, the icon and the wrapping message in it.
Item {
    id: banner

    property string iconName
    property color color: Theme.danger
    property string message

    implicitHeight: Math.max(row.implicitHeight + 20, 44)

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(banner.color.r, banner.color.g, banner.color.b, 0.08)
    }

    Rectangle {
        width: 3
        height: parent.height
        color: banner.color
    }

    RowLayout {
        id: row

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 15
        anchors.rightMargin: 12
        spacing: 10

        AppIcon {
            Layout.alignment: Qt.AlignTop
            name: banner.iconName
            color: banner.color
            size: 20
        }

        Text {
            objectName: "bannerMessage"
            Layout.fillWidth: true
            text: banner.message
            color: banner.color
            font: Theme.bodyMedium
            wrapMode: Text.Wrap
        }
    }
}
