import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VeltoPid

// The resolve section: the search panel with its notices above, then the artwork with its pages, the
// empty placeholder, or a ring while the first lookup runs. The whole screen scrolls as one, and can be
// dragged even when everything fits.
Item {
    id: screen

    // Side margins and inline tags follow the window, not the section (the side panel takes 280 of it).
    readonly property real windowWidth: Window.width > 0 ? Window.width : width
    readonly property real margin: windowWidth > 900 ? 40 : 20
    readonly property bool showInlineTags: windowWidth < 900

    readonly property var resolveState: ResolveController.state
    readonly property var artwork: ResolveController.artwork
    readonly property bool hasArtwork: artwork.pixivId !== undefined
    readonly property var author: ResolveController.author
    // The author's works are on screen instead of the artwork.
    readonly property bool showingAuthor: resolveState.showingAuthor && author.author !== undefined
    readonly property bool hasContent: hasArtwork || showingAuthor
    readonly property var downloadState: DownloadController.state
    readonly property alias searchPanel: searchPanel
    readonly property alias artworkView: artworkView
    readonly property alias authorView: authorView

    signal loginRequested
    signal pageRequested(var page, var properties)

    function search(text) {
        // The outcome of a finished run over several works stays until the next lookup.
        if (!downloadState.isDownloading && downloadState.works > 0)
            downloadBanner.dismissedRun = downloadState.run
        ResolveController.submit(text, SettingsController.state.defaultCacheMode)
    }

    function openPage(index) {
        // By address, so that the viewer's types load only when a page is first opened.
        pageRequested(Qt.resolvedUrl("../viewer/ImageViewer.qml"), {
            "artwork": screen.artwork,
            "pageIndex": index,
            "tiles": artworkView
        })
    }

    Flickable {
        id: flick

        objectName: "homeFlickable"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.height
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.DragAndOvershootBounds
        // Only the ring and the empty state are centred in what is left below the top block.
        readonly property real restHeight: Math.max(0, height - topBlock.height)

        // Once the view rests after a scroll, what the scene graph kept for the tiles that went by
        // is given back.
        onContentYChanged: scrollRest.restart()

        Timer {
            id: scrollRest

            interval: 1500
            onTriggered: PagePictures.releaseAfterScrolling(flick.Window.window)
        }

        ScrollBar.vertical: ScrollBar {
            objectName: "homeScrollBar"
            policy: flick.contentHeight > flick.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        Column {
            id: content

            width: flick.width

            Item {
                id: topBlock

                width: parent.width
                height: topColumn.height + 16

                Column {
                    id: topColumn

                    x: screen.margin
                    y: 16
                    width: parent.width - 2 * screen.margin

                    SearchPanel {
                        id: searchPanel

                        objectName: "searchPanel"
                        width: parent.width
                        loading: screen.resolveState.loading
                        onSubmitted: text => screen.search(text)
                    }

                    // Notices come and go with an animated height, anchored at the top.
                    Item {
                        objectName: "noticeArea"
                        width: parent.width
                        height: notices.height
                        clip: true

                        Behavior on height {
                            NumberAnimation {
                                duration: 280
                                easing.type: Easing.BezierSpline
                                easing.bezierCurve: Theme.easeOutCubic
                            }
                        }

                        Column {
                            id: notices

                            width: parent.width
                            topPadding: visibleChildren.length > 0 ? 16 : 0
                            spacing: 12

                            StatusBanner {
                                objectName: "resolveError"
                                width: parent.width
                                visible: screen.resolveState.hasError
                                iconName: "error_rounded"
                                color: Theme.danger
                                message: screen.resolveState.error
                            }

                            DownloadBanner {
                                id: downloadBanner

                                objectName: "downloadBanner"
                                width: parent.width
                                visible: wanted
                                state: screen.downloadState
                                artwork: screen.artwork
                            }
                        }
                    }
                }
            }

            Item {
                id: rest

                width: parent.width
                height: screen.showingAuthor ? authorView.height + 24 + screen.margin
                      : screen.hasArtwork ? artworkView.height + 24 + screen.margin : flick.restHeight

                CircularProgress {
                    objectName: "firstLookupRing"
                    anchors.centerIn: parent
                    visible: screen.resolveState.loading && !screen.hasContent
                    size: 48
                }

                HomeEmptyState {
                    objectName: "emptyState"
                    anchors.centerIn: parent
                    visible: !screen.resolveState.loading && !screen.hasContent
                }

                AuthorView {
                    id: authorView

                    objectName: "authorView"
                    x: screen.margin
                    y: 24
                    width: parent.width - 2 * screen.margin
                    visible: screen.showingAuthor
                    author: screen.author
                    loadingMore: screen.resolveState.loadingMore
                    visibleTop: flick.contentY - rest.y - y
                    visibleHeight: flick.height
                    onWorkOpened: pixivId => screen.search(pixivId)
                }

                ArtworkView {
                    id: artworkView

                    objectName: "artworkView"
                    x: screen.margin
                    y: 24
                    width: parent.width - 2 * screen.margin
                    visible: screen.hasArtwork && !screen.showingAuthor
                    artwork: screen.hasArtwork ? screen.artwork : ({})
                    entries: screen.resolveState.entries
                    canShowAuthor: screen.resolveState.hasAuthor
                    showTags: screen.showInlineTags
                    visibleTop: flick.contentY - rest.y - y
                    visibleHeight: flick.height
                    onPageOpened: index => screen.openPage(index)
                    onRevealRequested: (top, bottom) => {
                        const offset = rest.y + y
                        if (offset + top < flick.contentY)
                            flick.contentY = offset + top - 16
                        else if (offset + bottom > flick.contentY + flick.height)
                            flick.contentY = Math.min(offset + bottom + 16 - flick.height,
                                                      flick.contentHeight - flick.height)
                    }
                }
            }
        }
    }
}
