import QtQuick
import VeltoPid

// A small outlined label, e.g. an artwork tag.
Rectangle {
    id: chip

    property string text

    implicitWidth: label.implicitWidth + 2 * (8 + 2)
    implicitHeight: 28
    radius: 7
    color: "transparent"
    border.width: 1
    border.color: Theme.line
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Text {
        id: label

        anchors.centerIn: parent
        width: Math.min(implicitWidth, chip.width - 2 * (8 + 2))
        text: chip.text
        font: Theme.font(12)
        color: Theme.white
        elide: Text.ElideRight
    }
}
