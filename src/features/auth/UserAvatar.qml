import QtQuick
import VeltoPid

// A signed-in user's picture in a circle; the letter circle stands in while there is no picture to show.
Item {
    id: avatar

    // The user as AuthController.state.user holds it.
    property var user: ({})
    property real size: 40

    readonly property bool hasPicture: Avatars.hasPicture(user)
    // The configuration is read only when there is a picture, so that only then it is followed.
    readonly property string pictureUrl: hasPicture ? Avatars.pictureUrl(user, RemoteConfigController.state) : ""
    readonly property bool pictureShown: picture.status === Image.Ready

    implicitWidth: size
    implicitHeight: size

    // Only an avatar with a picture address is labelled; a bare letter circle reads as its letter.
    Accessible.role: hasPicture ? Accessible.Graphic : Accessible.NoRole
    Accessible.name: hasPicture ? Avatars.displayName(user) + "的头像" : ""

    Rectangle {
        id: fallback

        objectName: "avatarFallback"
        anchors.fill: parent
        visible: !avatar.pictureShown
        radius: width / 2
        // White at 8 %.
        color: "#14ffffff"

        Text {
            objectName: "avatarLetter"
            anchors.centerIn: parent
            text: Avatars.letter(avatar.user)
            color: Theme.white
            font.family: Theme.fontFamily
            // Font pixel sizes are whole numbers: 17 at the size 40.
            font.pixelSize: Math.round(avatar.size * 0.42)
            font.weight: Font.Bold
            Accessible.ignored: avatar.hasPicture
        }
    }

    // The picture, clipped to the circle. A canvas clips on every scene-graph backend, the software one
    // included, and loading through it (rather than an Image it then draws) fetches the picture once.
    Canvas {
        id: picture

        objectName: "avatarPicture"

        readonly property string source: avatar.pictureUrl
        // Image.Null, Image.Loading, Image.Ready or Image.Error, as for an Image.
        property int status: Image.Null
        property string requested: ""
        // The loaded picture's own size, read on the first paint after it arrived.
        property real pictureWidth: 0
        property real pictureHeight: 0

        anchors.fill: parent
        visible: status === Image.Ready

        function follow() {
            if (requested !== "" && requested !== source)
                unloadImage(requested)
            requested = source
            if (source !== "")
                loadImage(source)
            settle()
        }
        function settle() {
            if (source === "")
                status = Image.Null
            else if (isImageError(source))
                status = Image.Error
            else if (isImageLoaded(source))
                status = Image.Ready
            else
                status = Image.Loading
            pictureWidth = 0
            pictureHeight = 0
            requestPaint()
        }

        onSourceChanged: follow()
        Component.onCompleted: follow()
        onImageLoaded: settle()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            if (status !== Image.Ready)
                return
            if (pictureWidth <= 0) {
                const data = ctx.createImageData(source)
                pictureWidth = data.width
                pictureHeight = data.height
            }
            const w = pictureWidth
            const h = pictureHeight
            if (w <= 0 || h <= 0)
                return
            // Cover the square: crop the longer side around its centre.
            const side = Math.min(w, h)
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, Math.min(width, height) / 2, 0, 2 * Math.PI)
            ctx.closePath()
            ctx.clip()
            ctx.drawImage(source, (w - side) / 2, (h - side) / 2, side, side, 0, 0, width, height)
        }
    }
}
