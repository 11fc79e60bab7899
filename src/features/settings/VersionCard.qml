import QtQuick
import VeltoPid

// A small framed card with a caption and a version: muted with a hairline, or framed in the success
// colour for the version on offer.
Rectangle {
    id: card

    property string caption
    property string version
    property bool muted: true

    implicitHeight: column.implicitHeight + 24
    radius: 10
    color: "transparent"
    border.width: 1
    // The success colour at 50 %.
    border.color: muted ? Theme.line : Qt.rgba(Theme.success.r, Theme.success.g, Theme.success.b, 0.5)

    Column {
        id: column

        x: 12
        y: 12
        width: parent.width - 24
        spacing: 4

        Text {
            text: card.caption
            color: Theme.muted
            font: Theme.font(12)
        }

        Text {
            objectName: "cardVersion"
            width: parent.width
            text: card.version
            color: Theme.white
            font: Theme.font(16, Font.Bold)
            elide: Text.ElideRight
        }
    }
}
