import QtQuick
import VeltoPid

// The drawer's brand: the app mark and the product name.
Row {
    id: brand

    spacing: 12

    AppMark {
        anchors.verticalCenter: parent.verticalCenter
        size: 40
        Accessible.role: Accessible.Graphic
        Accessible.name: "VeltoPID"
    }

    Text {
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, brand.width - 40 - brand.spacing)
        text: "VeltoPID"
        font: Theme.font(16, Font.ExtraBold)
        color: Theme.white
        elide: Text.ElideRight
    }
}
