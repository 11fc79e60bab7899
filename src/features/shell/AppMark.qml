import QtQuick
import Qt5Compat.GraphicalEffects
import VeltoPid

// The application's own mark at size × size, cut to a rounded square; a white square with the
// image-search symbol stands in when the image cannot be loaded.
Item {
    id: mark

    property real size: 28
    property url source: "qrc:/assets/icon/velto_pid.png"
    readonly property alias imageStatus: image.status
    readonly property bool fallback: image.status === Image.Error || image.status === Image.Null
    // Rounding needs a shader; the software renderer shows the image uncut.
    readonly property bool effects: GraphicsInfo.api !== GraphicsInfo.Software

    implicitWidth: size
    implicitHeight: size

    Image {
        id: image

        anchors.fill: parent
        visible: !mark.fallback
        source: mark.source
        sourceSize.width: mark.size
        sourceSize.height: mark.size
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
        layer.enabled: mark.effects && visible
        layer.effect: OpacityMask {
            maskSource: Rectangle {
                width: mark.size
                height: mark.size
                radius: 0.28 * mark.size
            }
        }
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
