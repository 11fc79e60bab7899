import QtQuick
import VeltoPid

// One page of the artwork in the grid: the picture, cropped to the tile, with its number and size; the
// pointer over it raises the border, zooms the picture a little and shows the hint. A click opens the
// page in the viewer.
Item {
    id: tile

    property var artwork: ({})
    property var page: ({})
    // Whether the tile is near enough to the visible part of the screen to show its picture.
    property bool active: true
    // The flight into the viewer hides the tile's own picture meanwhile.
    property bool pictureHidden: false

    readonly property bool hovered: content.item ? content.item.hovered : false
    readonly property string heroTag: "page-" + artwork.pixivId + "-" + page.pageIndex
    // The tile's picture while it is made (null far from the view).
    readonly property Item picture: content.item ? content.item.picture : null
    readonly property string label: "P" + (page.pageIndex + 1) + " · " + page.width + "×" + page.height

    signal opened

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: tile.opened()

    // A tile far from the view is only its place, with nothing drawn: what it shows is made when it
    // comes near (before it can be on screen) and let go when it is far again, so that a long work
    // costs what is near the view, in items as in the scene graph's batches.
    Loader {
        id: content

        anchors.fill: parent
        active: tile.active || tile.pictureHidden
        sourceComponent: Item {
            readonly property alias picture: picture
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

                anchors.fill: parent
                radius: 10
                color: "#212121"
                // The picture fills the box without drawing outside it; only the zoom under the pointer
                // needs the clip, and a clip per tile would split the scene graph's batches tile by tile.
                clip: zoom.scale !== 1

                Item {
                    id: zoom

                    anchors.fill: parent
                    scale: tile.hovered ? 1.04 : 1

                    Behavior on scale {
                        NumberAnimation {
                            duration: 280
                            easing.type: Easing.BezierSpline
                            easing.bezierCurve: Theme.easeOutCubic
                        }
                    }

                    AuthImage {
                        id: picture

                        objectName: "tilePicture"
                        anchors.fill: parent
                        url: tile.page.previewUrl || ""
                        active: tile.active
                        fit: "cover"
                        opacity: tile.pictureHidden ? 0 : 1
                    }
                }

                Rectangle {
                    objectName: "tileLabelPill"
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                    anchors.margins: 8
                    width: labelText.implicitWidth + 16
                    height: labelText.implicitHeight + 8
                    radius: height / 2
                    color: Qt.rgba(0, 0, 0, 0.65)
                    border.width: 1
                    border.color: Theme.line

                    Text {
                        id: labelText

                        objectName: "tileLabel"
                        anchors.centerIn: parent
                        text: tile.label
                        color: Theme.white
                        font: Theme.font(12)
                    }
                }

                Rectangle {
                    objectName: "tileHint"
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 8
                    width: hintRow.implicitWidth + 16
                    height: hintRow.implicitHeight + 8
                    radius: height / 2
                    color: Qt.rgba(0, 0, 0, 0.65)
                    border.width: 1
                    border.color: Theme.line
                    opacity: tile.hovered ? 1 : 0
                    visible: opacity > 0

                    Behavior on opacity {
                        NumberAnimation {
                            duration: 180
                        }
                    }

                    Row {
                        id: hintRow

                        anchors.centerIn: parent
                        spacing: 4

                        AppIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "zoom_in_rounded"
                            size: 14
                        }

                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "点击查看大图"
                            color: Theme.white
                            font: Theme.font(12)
                        }
                    }
                }
            }

            // Rounds the picture's corners without a layer per tile: a ring in the page's black covers what lies
            // outside the rounded box (it reaches 6 pixels out, half the grid's spacing).
            Rectangle {
                anchors.fill: parent
                anchors.margins: -6
                radius: 16
                color: "transparent"
                border.width: 6
                border.color: Theme.black
            }

            // The border lies over the picture, so that the zoomed picture never covers it.
            Rectangle {
                objectName: "tileBorder"
                anchors.fill: parent
                radius: 10
                color: "transparent"
                border.width: 1
                border.color: tile.hovered ? Theme.lineStrong : Theme.line

                Behavior on border.color {
                    ColorAnimation {
                        duration: 180
                        easing.type: Easing.BezierSpline
                        easing.bezierCurve: Theme.easeOutCubic
                    }
                }
            }
        }
    }

}
