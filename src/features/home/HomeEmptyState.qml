import QtQuick
import VeltoPid

// What the resolve section shows before the first artwork.
Column {
    spacing: 8

    AppIcon {
        anchors.horizontalCenter: parent.horizontalCenter
        name: "image_search_rounded"
        color: Theme.muted
        size: 64
    }

    Item {
        width: 1
        height: 4
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "等待解析作品"
        color: Theme.white
        font: Theme.font(20, Font.Bold)
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "输入 PID 或 Pixiv 链接后开始"
        color: Theme.muted
        font: Theme.bodyMedium
    }
}
