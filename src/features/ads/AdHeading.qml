import QtQuick
import VeltoPid

// "推荐内容" with the "AD" mark at the right end.
Item {
    implicitHeight: 20

    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: "推荐内容"
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: 11
        font.bold: true
        font.letterSpacing: 0.7
    }

    AdBadge {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
    }
}
