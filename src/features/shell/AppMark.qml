import QtQuick
import VeltoPid

// The application's own mark at size × size, cut to a rounded square (once, when the picture loads:
// no shader and no offscreen layer on the first frame); a white square with the image-search symbol
// stands in when the image cannot be loaded.
Item {
    id: mark

    property real size: 28
    property url source: "qrc:/assets/icon/velto_pid.png"
    readonly property alias imageStatus: image.status
    readonly property bool fallback: image.status === Image.Error || image.status === Image.Null

    implicitWidth: size
    implicitHeight: size

    Image {
        id: image

        anchors.fill: parent
        visible: !mark.fallback
        source: mark.source.toString() ? "image://rounded/" + encodeURIComponent(mark.source.toString()) : ""
        sourceSize.width: Math.ceil(mark.size * Screen.devicePixelRatio)
        sourceSize.height: Math.ceil(mark.size * Screen.devicePixelRatio)
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
    }

    Rectangle {
        objectName: "fallbackAppMark"
        anchors.fill: parent
        visible: mark.fallback
        radius: 0.28 * mark.size
        color: Theme.white

        AppIcon {
            anchors.centerIn: parent
            name: "image_search_rounded"
            size: 0.62 * mark.size
            color: Theme.black
        }
    }
}
