import QtQuick
import VeltoPid

// Every page picture goes through here: the address the service gave, resolved against the service base
// in force, fetched with the Pixiv referrer (and the user's token on the service's origin), kept in the
// disk cache and decoded at the size it is drawn. A dark box with a small ring stands in while it loads,
// and a broken-picture icon when it cannot be shown.
Item {
    id: root

    // The address as the service gave it: absolute, or relative to the service base.
    property string url
    // "cover" fills the box and crops; "contain" fits inside it.
    property string fit: "cover"
    // The size the picture is decoded at; the item's size unless set. Rounded up to steps of 64 pixels,
    // so that a window resized by hand does not decode the picture again at every pixel.
    property size drawnSize: Qt.size(width, height)
    // False leaves the box empty and dark without fetching anything (a tile far from view, a sharper
    // copy nobody needs yet); only a wanted picture without a usable address is shown as broken.
    property bool active: true

    // The image source for the address; empty when there is nothing to fetch.
    readonly property string resolved: active
                                       ? PagePictures.source(url, fit, RemoteConfigController.state.backendBaseUrl || "")
                                       : ""
    // The previous decode of the same picture stands in while it is decoded again at a new size.
    readonly property bool holding: image.status !== Image.Ready && held.status === Image.Ready
                                    && String(held.source) === String(image.source)
    readonly property alias status: image.status
    readonly property alias source: image.source
    readonly property alias sourceSize: image.sourceSize
    readonly property alias paintedWidth: image.paintedWidth
    readonly property alias paintedHeight: image.paintedHeight

    // The placeholders' very dark grey.
    readonly property color placeholderColor: "#212121"

    function step(value) {
        return value > 0 ? Math.ceil(value / 64) * 64 : 0
    }

    Rectangle {
        objectName: "pictureLoading"
        anchors.fill: parent
        visible: image.status !== Image.Ready && !root.holding
        color: root.placeholderColor

        CircularProgress {
            objectName: "pictureRing"
            anchors.centerIn: parent
            size: 20
            strokeWidth: 2
            // Null with an address only until the box has a size.
            visible: image.status === Image.Loading || image.status === Image.Null && root.resolved.length > 0
        }

        AppIcon {
            objectName: "pictureBroken"
            anchors.centerIn: parent
            visible: image.status === Image.Error || root.active && root.resolved.length === 0
            name: "broken_image_rounded"
            color: Theme.muted
            size: 32
        }
    }

    Image {
        id: image

        objectName: "picture"
        anchors.fill: parent
        asynchronous: true
        cache: true
        smooth: true
        fillMode: root.fit === "contain" ? Image.PreserveAspectFit : Image.PreserveAspectCrop
        // The base is passed in so that a new configuration re-resolves every picture on screen.
        // Nothing is asked for before the box has a size: the first decode is already the right one.
        source: root.drawnSize.width > 0 || root.drawnSize.height > 0 ? root.resolved : ""
        sourceSize: Qt.size(root.step(root.drawnSize.width), root.step(root.drawnSize.height))

        onStatusChanged: {
            if (status === Image.Ready) {
                // Emptied first, so that the new size is never asked for with the old address.
                held.source = ""
                held.sourceSize = sourceSize
                held.source = source
            }
        }
        // Another picture (or none) lets the old one go at once.
        onSourceChanged: {
            if (String(source) !== String(held.source))
                held.source = ""
        }
    }

    // Keeps the last picture shown referenced, so that it is still decoded when the size changes: it
    // covers the box until the new decode is ready instead of the grey placeholder. At rest it shares
    // the decode of the picture above, so it costs nothing.
    Image {
        id: held

        objectName: "heldPicture"
        anchors.fill: parent
        visible: root.holding
        asynchronous: true
        cache: true
        smooth: true
        fillMode: image.fillMode
    }
}
