import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import VeltoPid

// One page of an artwork over the whole window: the picture on black with pan and zoom, the page's
// number and size in a translucent title bar, and a button that saves that page's original and tells
// how it went. The picture flies in from its tile and back into it; ← and →, the buttons at the sides
// and a sideways drag step through the pages.
Item {
    id: viewer

    objectName: "imageViewer"

    property var artwork: ({})
    property int pageIndex: 0
    // The grid the viewer was opened from (ArtworkView), for the flight to and from its tiles.
    property Item tiles: null

    readonly property var pages: artwork.pages || []
    readonly property var page: pages[pageIndex] || ({})
    readonly property string title: "P" + (page.pageIndex + 1) + " · " + page.width + " × " + page.height
    readonly property alias stage: stage
    property bool closing: false
    // The flight in from the tile while it is on its way, and the tile it left.
    property Item flight: null
    property Item flightTile: null
    // The saves started here, whose outcomes this viewer tells.
    property var saves: []

    function step(delta) {
        const next = pageIndex + delta
        if (closing || next < 0 || next >= pages.length)
            return
        pageIndex = next
        // The grid behind follows, so that closing flies back into a tile on screen.
        if (tiles)
            tiles.reveal(pageIndex)
    }

    function close() {
        if (closing)
            return
        closing = true
        const overlay = T.Overlay.overlay
        if (flight) {
            // Still flying in: the same flight turns back to its tile, so that only one is ever on its way.
            const origin = flightTile
            flight.done = () => {
                origin.pictureHidden = false
            }
            flight.redirect(origin.mapToItem(overlay, 0, 0, origin.width, origin.height))
            flight = null
            StackView.view.pop()
            return
        }
        const tile = tiles ? tiles.tileAt(pageIndex) : null
        if (tile && overlay && stage.picture.status === Image.Ready) {
            const from = stage.photo.mapToItem(overlay, 0, 0, stage.photo.width, stage.photo.height)
            const to = tile.mapToItem(overlay, 0, 0, tile.width, tile.height)
            tile.pictureHidden = true
            stage.visible = false
            fly(stage.picture.source, stage.picture.sourceSize, from, to, () => {
                tile.pictureHidden = false
            })
        }
        StackView.view.pop()
    }

    function fly(source, sourceSize, from, to, landed) {
        const overlay = T.Overlay.overlay
        const item = heroFlight.createObject(overlay, {
            "source": source,
            "sourceSize": sourceSize,
            "from": from,
            "to": to,
            "done": landed
        })
        item.landed.connect(() => {
            item.done()
            item.destroy()
        })
        item.start()
        return item
    }

    // The flight in from the tile: the stage's picture shows once the flight has landed.
    function flyIn() {
        const tile = tiles ? tiles.tileAt(pageIndex) : null
        const overlay = T.Overlay.overlay
        if (!tile || !tile.picture || !overlay || tile.picture.status !== Image.Ready || stage.width <= 0)
            return
        // Where the picture will rest once the page has risen into place.
        const container = viewer.parent || viewer
        const photo = stage.mapToItem(viewer, stage.photo.x, stage.photo.y)
        const origin = container.mapToItem(overlay, viewer.x, 0)
        const to = Qt.rect(origin.x + photo.x, origin.y + photo.y, stage.photo.width, stage.photo.height)
        const from = tile.mapToItem(overlay, 0, 0, tile.width, tile.height)
        tile.pictureHidden = true
        stage.opacity = 0
        flightTile = tile
        flight = fly(tile.picture.source, tile.picture.sourceSize, from, to, () => {
            tile.pictureHidden = false
            stage.opacity = 1
            viewer.flight = null
        })
    }

    function save() {
        saves.push(DownloadController.savePage(artwork, page))
    }

    focus: true
    Keys.onEscapePressed: close()
    Keys.onBackPressed: close()
    Keys.onLeftPressed: step(-1)
    Keys.onRightPressed: step(1)

    StackView.onActivated: forceActiveFocus()
    Component.onCompleted: Qt.callLater(flyIn)

    Connections {
        target: DownloadController

        function onPageSaved(save, fileName) {
            if (viewer.saves.indexOf(save) >= 0)
                Notices.show("已保存 " + fileName, 4000)
        }

        function onPageSaveFailed(save, message) {
            if (viewer.saves.indexOf(save) >= 0)
                Notices.show(message, 4000)
        }
    }

    Component {
        id: heroFlight

        HeroFlight {
            objectName: "heroFlight"
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.black
    }

    // The body reaches behind the title bar.
    ZoomStage {
        id: stage

        objectName: "zoomStage"
        anchors.fill: parent
        page: viewer.page
        animated: viewer.artwork.type === "ugoira"
        hasPrevious: viewer.pageIndex > 0
        hasNext: viewer.pageIndex < viewer.pages.length - 1
        onBackRequested: viewer.close()
        onStepRequested: delta => viewer.step(delta)
    }

    // For the mouse: the page before and after, each gone where there is none.
    component SideButton: Rectangle {
        id: side

        property alias name: button.objectName
        property alias toolTip: button.toolTip
        property alias mirrored: button.iconMirrored

        signal clicked

        anchors.verticalCenter: parent.verticalCenter
        width: 48
        height: 48
        radius: 24
        color: Qt.rgba(0, 0, 0, 0.35)

        IconButton {
            id: button

            anchors.centerIn: parent
            iconName: "chevron_right_rounded"
            onClicked: side.clicked()
        }
    }

    SideButton {
        objectName: "viewerPreviousPill"
        name: "viewerPrevious"
        x: 12
        visible: stage.hasPrevious
        toolTip: "上一页"
        mirrored: true
        onClicked: viewer.step(-1)
    }

    SideButton {
        objectName: "viewerNextPill"
        name: "viewerNext"
        x: viewer.width - width - 12
        visible: stage.hasNext
        toolTip: "下一页"
        onClicked: viewer.step(1)
    }

    Rectangle {
        objectName: "viewerTitleBar"
        width: parent.width
        height: 56
        color: Qt.rgba(0, 0, 0, 0.35)

        // The bar lies over the picture: presses, drags, double-clicks and the wheel stop here.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: wheel => wheel.accepted = true
        }

        IconButton {
            objectName: "viewerBack"
            anchors.left: parent.left
            anchors.leftMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            iconName: "arrow_back_rounded"
            toolTip: "返回"
            onClicked: viewer.close()
        }

        Text {
            objectName: "viewerTitle"
            anchors.left: parent.left
            anchors.leftMargin: 60
            anchors.right: counter.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: viewer.title
            color: Theme.white
            font: Theme.titleLarge
            elide: Text.ElideRight
        }

        Text {
            id: counter

            objectName: "viewerCounter"
            anchors.right: download.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            visible: viewer.pages.length > 1
            width: visible ? implicitWidth : 0
            text: (viewer.pageIndex + 1) + " / " + viewer.pages.length
            color: Theme.muted
            font: Theme.bodyMedium
        }

        IconButton {
            id: download

            objectName: "viewerDownload"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            iconName: "download_rounded"
            toolTip: "下载原图"
            onClicked: viewer.save()
        }
    }
}
