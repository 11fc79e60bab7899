import QtQuick
import VeltoPid

// One work of an author's grid: its cover cropped to the tile, the number of pages (and whether it moves)
// on a pill, the title beneath. A click opens the work as an ordinary lookup.
Item {
    id: tile

    // One entry of the author's "works": pixivId, title, pageCount, type, coverUrl.
    property var work: ({})
    // Whether the tile is near enough to the view to show its cover.
    property bool active: true

    readonly property bool hovered: content.item ? content.item.hovered : false
    readonly property string badge: (work.type === "ugoira" ? "动图 · " : "") + (work.pageCount || 0) + " 页"

    signal opened

    Accessible.role: Accessible.Button
    Accessible.name: (work.title || "") + " · " + badge
    Accessible.onPressAction: tile.opened()

    // A cover far from the view is only its place: what it shows is made when it comes near and let go
    // when it is far again, so that a long list costs what is on screen.
    Loader {
        id: content

        anchors.fill: parent
        active: tile.active
        sourceComponent: Item {
            readonly property alias hovered: hover.hovered

            HoverHandler {
                id: hover

                cursorShape: Qt.PointingHandCursor
            }

            TapHandler {
                onTapped: tile.opened()
            }

            Rectangle {
                id: box

                width: parent.width
                height: width / 0.72
                radius: 10
                color: "#212121"

                AuthImage {
                    objectName: "coverPicture"
                    anchors.fill: parent
                    url: tile.work.coverUrl || ""
                    active: tile.active
                    fit: "cover"
                }

                Rectangle {
                    objectName: "coverBadge"
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                    anchors.margins: 8
                    width: badgeText.implicitWidth + 16
                    height: badgeText.implicitHeight + 8
                    radius: height / 2
                    color: Qt.rgba(0, 0, 0, 0.65)
                    border.width: 1
                    border.color: Theme.line

                    Text {
                        id: badgeText

                        anchors.centerIn: parent
                        text: tile.badge
                        color: Theme.white
                        font: Theme.font(12)
                    }
                }
            }

            // Rounds the cover's corners without a layer per tile, as the page tiles do.
            Rectangle {
                x: box.x - 6
                y: box.y - 6
                width: box.width + 12
                height: box.height + 12
                radius: 16
                color: "transparent"
                border.width: 6
                border.color: Theme.black
            }

            Rectangle {
                objectName: "coverBorder"
                anchors.fill: box
                radius: 10
                color: "transparent"
                border.width: 1
                border.color: tile.hovered ? Theme.lineStrong : Theme.line
            }

            Text {
                objectName: "coverTitle"
                anchors.top: box.bottom
                anchors.topMargin: 8
                width: parent.width
                text: tile.work.title || ""
                color: Theme.white
                font: Theme.bodyMedium
                elide: Text.ElideRight
            }
        }
    }
}
