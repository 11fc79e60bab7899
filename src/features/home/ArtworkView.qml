import QtQuick
import QtQuick.Layouts
import VeltoPid

// The artwork on screen: its header with the save-all button, the tags inline in the narrow layout, and
// one tile per page in a grid that does not scroll by itself (the screen scrolls as a whole).
Column {
    id: view

    // ResolveController.artwork
    property var artwork: ({})
    property bool showTags: false
    // The works of a pasted list whose first this artwork is; "全部原图" then saves them all in turn.
    property var entries: []
    // An author's works were looked up before: the way back to them is offered.
    property bool canShowAuthor: false
    // The part of this item that is on screen, in its own coordinates: tiles far from it drop their
    // pictures.
    property real visibleTop: 0
    property real visibleHeight: height

    readonly property var pages: artwork.pages || []
    readonly property var tags: artwork.tags || []
    readonly property int columns: width >= 1000 ? 4 : width >= 640 ? 3 : 2
    readonly property real spacingSize: 12
    readonly property real tileWidth: Math.max(0, (width - (columns - 1) * spacingSize) / columns)
    readonly property real tileHeight: tileWidth / 0.72
    readonly property alias grid: grid

    signal pageOpened(int index, Item tile)
    // Asks the scrolling screen to bring this span (in this item's coordinates) into view.
    signal revealRequested(real top, real bottom)

    // The tile of a page, for the flight between the grid and the viewer.
    function tileAt(index) {
        return index >= 0 && index < tiles.count ? tiles.itemAt(index) : null
    }

    function reveal(index) {
        const tile = tileAt(index)
        if (tile)
            revealRequested(grid.y + tile.y, grid.y + tile.y + tile.height)
    }

    spacing: 20

    RowLayout {
        width: view.width
        spacing: 16

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            Text {
                objectName: "artworkId"
                text: "PIXIV #" + (view.artwork.pixivId || "")
                color: Theme.muted
                font: Theme.font(13, Font.DemiBold)
            }

            Text {
                objectName: "artworkTitle"
                Layout.fillWidth: true
                text: view.artwork.title || ""
                color: Theme.white
                font: Theme.headlineSmall
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }

            Text {
                objectName: "artworkAuthor"
                Layout.fillWidth: true
                text: (view.artwork.author ? view.artwork.author.name : "") + " · " + view.pages.length + " 页"
                      + (view.artwork.type === "ugoira" ? " · 动图" : "")
                color: Theme.muted
                font: Theme.bodyMedium
                elide: Text.ElideRight
            }

            Text {
                objectName: "listHint"
                Layout.fillWidth: true
                visible: view.entries.length > 1
                text: "列表共 " + view.entries.length + " 件作品，这是第 1 件；全部原图将依次保存每一件"
                color: Theme.muted
                font: Theme.bodyMedium
                wrapMode: Text.Wrap
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            spacing: 4

            FilledButton {
                objectName: "saveAllButton"
                Layout.alignment: Qt.AlignRight
                text: "全部原图"
                iconName: "download_rounded"
                onClicked: {
                    if (view.entries.length > 1)
                        DownloadController.saveList(view.entries, view.artwork)
                    else
                        DownloadController.saveAll(view.artwork)
                }
            }

            TextButton {
                objectName: "backToAuthor"
                Layout.alignment: Qt.AlignRight
                visible: view.canShowAuthor
                text: "返回作者作品"
                iconName: "arrow_back_rounded"
                onClicked: ResolveController.showAuthor()
            }
        }
    }

    TagChips {
        objectName: "inlineTags"
        width: view.width
        visible: view.showTags && view.tags.length > 0
        tags: visible ? view.tags : []
    }

    Grid {
        id: grid

        objectName: "pageGrid"
        columns: view.columns
        spacing: view.spacingSize

        Repeater {
            id: tiles

            model: view.pages

            PageTile {
                required property var modelData
                required property int index

                objectName: "pageTile" + index
                width: view.tileWidth
                height: view.tileHeight
                artwork: view.artwork
                page: modelData
                // The row's place worked out from the index, not read from y: the grid places new tiles
                // a moment after they are made, and until then every tile would sit at the top.
                readonly property real rowTop: grid.y +
                                            Math.floor(index / view.columns) * (view.tileHeight + view.spacingSize)
                // A picture is loaded once its tile comes within one screen of the view and dropped
                // once it is more than two screens away: scrolling back shows pictures at once, a long
                // work never holds all of its pictures, and a page nudged in and out by the layout
                // settling does not start a download only to cancel it.
                readonly property bool near: rowTop + height > view.visibleTop - view.visibleHeight &&
                                             rowTop < view.visibleTop + 2 * view.visibleHeight
                readonly property bool far: rowTop + height < view.visibleTop - 2 * view.visibleHeight ||
                                            rowTop > view.visibleTop + 3 * view.visibleHeight

                active: false
                Component.onCompleted: active = near
                onNearChanged: if (near) active = true
                onFarChanged: if (far) active = false
                onOpened: view.pageOpened(index, this)
            }
        }
    }
}
