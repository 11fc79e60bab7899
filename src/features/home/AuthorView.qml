import QtQuick
import QtQuick.Layouts
import VeltoPid

// An author's works: the name and count with the save-all button, then one cover per work in a grid that
// does not scroll by itself (the screen scrolls as a whole), and the way to the next works at its end.
Column {
    id: view

    // ResolveState.author: {author: {id, name}, total, offset, works}
    property var author: ({})
    property bool loadingMore: false
    // The part of this item that is on screen, in its own coordinates: covers far from it let go.
    property real visibleTop: 0
    property real visibleHeight: height

    readonly property var works: author.works || []
    readonly property int total: author.total || 0
    readonly property string authorName: author.author ? author.author.name : ""
    readonly property string authorId: author.author ? author.author.id : ""
    readonly property int columns: width >= 1000 ? 5 : width >= 640 ? 4 : 2
    readonly property real spacingSize: 12
    readonly property real tileWidth: Math.max(0, (width - (columns - 1) * spacingSize) / columns)
    // The cover and a line of title beneath it.
    readonly property real tileHeight: tileWidth / 0.72 + 30
    readonly property alias grid: grid

    signal workOpened(string pixivId)

    // Brings the grid's list up to `works`: a new slice adds its covers after those already made, where
    // a new array as the model would make the whole grid again; a list that differs further up is
    // replaced from that point.
    function showWorks() {
        const list = view.works
        let kept = Math.min(shown.count, list.length)
        for (let i = 0; i < kept; ++i) {
            if (shown.get(i).pixivId !== String(list[i].pixivId)) {
                kept = i
                break
            }
        }
        if (kept < shown.count)
            shown.remove(kept, shown.count - kept)
        for (let i = kept; i < list.length; ++i) {
            const work = list[i]
            shown.append({
                "pixivId": String(work.pixivId),
                "title": String(work.title || ""),
                "pageCount": Number(work.pageCount || 0),
                "type": String(work.type || ""),
                "coverUrl": String(work.coverUrl || "")
            })
        }
    }

    spacing: 20
    onWorksChanged: showWorks()
    Component.onCompleted: showWorks()

    ListModel {
        id: shown
    }

    RowLayout {
        width: view.width
        spacing: 16

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            Text {
                text: "PIXIV 作者 #" + view.authorId
                color: Theme.muted
                font: Theme.font(13, Font.DemiBold)
            }

            Text {
                objectName: "authorName"
                Layout.fillWidth: true
                text: view.authorName
                color: Theme.white
                font: Theme.headlineSmall
                elide: Text.ElideRight
            }

            Text {
                objectName: "authorCount"
                Layout.fillWidth: true
                text: view.total + " 件作品"
                color: Theme.muted
                font: Theme.bodyMedium
            }
        }

        FilledButton {
            objectName: "saveAuthorButton"
            Layout.alignment: Qt.AlignTop
            text: "保存全部作品"
            iconName: "download_rounded"
            enabled: view.total > 0
            onClicked: DownloadController.saveAuthor(view.authorId)
        }
    }

    Grid {
        id: grid

        objectName: "coverGrid"
        columns: view.columns
        spacing: view.spacingSize

        Repeater {
            model: shown

            CoverTile {
                required property int index
                required property string pixivId
                required property string title
                required property int pageCount
                required property string type
                required property string coverUrl

                objectName: "coverTile" + index
                width: view.tileWidth
                height: view.tileHeight
                work: ({
                        "pixivId": pixivId,
                        "title": title,
                        "pageCount": pageCount,
                        "type": type,
                        "coverUrl": coverUrl
                    })
                readonly property real rowTop: grid.y +
                                            Math.floor(index / view.columns) * (view.tileHeight + view.spacingSize)
                // As with the page tiles: covers load a screen ahead and let go two screens behind.
                readonly property bool near: rowTop + height > view.visibleTop - view.visibleHeight &&
                                             rowTop < view.visibleTop + 2 * view.visibleHeight
                readonly property bool far: rowTop + height < view.visibleTop - 2 * view.visibleHeight ||
                                            rowTop > view.visibleTop + 3 * view.visibleHeight

                active: false
                Component.onCompleted: active = near
                onNearChanged: if (near) active = true
                onFarChanged: if (far) active = false
                onOpened: view.workOpened(pixivId)
            }
        }
    }

    OutlinedButton {
        objectName: "moreWorksButton"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: (view.author.nextOffset || 0) < view.total
        text: view.loadingMore ? "正在加载" : "加载更多作品（" + view.works.length + "/" + view.total + "）"
        busy: view.loadingMore
        enabled: !view.loadingMore
        onClicked: ResolveController.loadMore()
    }
}
