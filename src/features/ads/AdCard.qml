import QtQuick
import VeltoPid

// One advert: its picture covering the card under a darkening gradient, the mark, the title and the
// text at the bottom left. A card with a link opens it on the desktop when tapped.
Item {
    id: card

    // {id, imageUrl, linkUrl, title, text}; absent members are missing or empty.
    property var item: ({})
    property string baseUrl
    readonly property string pictureUrl: item.imageUrl ? Links.resolve(baseUrl, item.imageUrl) : ""
    readonly property bool hasLink: !!item.linkUrl

    function openLink() {
        if (!hasLink)
            return
        if (!Links.open(Links.resolve(baseUrl, item.linkUrl)))
            Notices.show("无法打开广告链接", 4000)
    }

    implicitHeight: 94
    Accessible.role: hasLink ? Accessible.Button : Accessible.Graphic
    Accessible.name: item.title ? "广告：" + item.title : "广告"
    Accessible.onPressAction: card.openLink()

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.black
        clip: true

        Image {
            id: picture

            objectName: "adPicture"
            anchors.fill: parent
            source: card.pictureUrl
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            cache: true
            opacity: status === Image.Ready ? 1 : 0

            Behavior on opacity {
                NumberAnimation {
                    duration: 180
                    easing.type: Easing.BezierSpline
                    easing.bezierCurve: Theme.easeIn
                }
            }
        }

        Rectangle {
            anchors.fill: parent
            visible: card.pictureUrl.length > 0
            gradient: Gradient {
                GradientStop {
                    position: 0
                    color: "transparent"
                }
                GradientStop {
                    position: 1
                    color: "#e6000000"
                }
            }
        }

        InkLayer {
            anchors.fill: parent
            visible: card.hasLink
            hovered: mouse.containsMouse
            pressed: mouse.pressed
            pressPoint: Qt.point(mouse.mouseX, mouse.mouseY)
        }

        Column {
            x: 11
            width: parent.width - 22
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 11
            spacing: 4

            AdBadge {
                objectName: "adBadge"
            }

            Text {
                objectName: "adTitle"
                width: parent.width
                visible: !!card.item.title
                text: card.item.title || ""
                color: Theme.white
                font: Theme.font(13, Font.Bold)
                maximumLineCount: 1
                elide: Text.ElideRight
            }

            Text {
                objectName: "adText"
                width: parent.width
                visible: !!card.item.text
                text: card.item.text || ""
                // White at 72 %.
                color: "#b8ffffff"
                font: Theme.font(11)
                // 1.35 × the 11-pixel size in whole pixels; a proportional line height would scale the
                // font's own, taller line and push the mark out of the card.
                lineHeight: Math.round(11 * 1.35)
                lineHeightMode: Text.FixedHeight
                wrapMode: Text.Wrap
                maximumLineCount: card.item.title ? 2 : 4
                elide: Text.ElideRight
            }
        }
    }

    // Rounds the picture's corners without a layer: a ring in the panel's black covers what lies outside.
    Rectangle {
        anchors.fill: parent
        anchors.margins: -4
        radius: 16
        color: "transparent"
        border.width: 4
        border.color: Theme.black
    }

    MouseArea {
        id: mouse

        objectName: "adTapArea"
        anchors.fill: parent
        enabled: card.hasLink
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: card.openLink()
    }
}
