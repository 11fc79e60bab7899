import QtQuick
import VeltoPid

// The look of one floating notice: black, white text, a light outline, corners of radius 10.
Rectangle {
    id: notice

    property string text

    implicitHeight: label.implicitHeight + 28
    radius: 10
    color: Theme.black
    border.width: 1
    border.color: Theme.lineStrong
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    Text {
        id: label

        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        verticalAlignment: Text.AlignVCenter
        text: notice.text
        font: Theme.bodyMedium
        color: Theme.white
        wrapMode: Text.Wrap
        maximumLineCount: 3
        elide: Text.ElideRight
    }
}
