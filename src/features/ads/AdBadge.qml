import QtQuick
import VeltoPid

// The small "AD" mark on the heading and on every advert.
Rectangle {
    implicitWidth: label.implicitWidth + 10
    implicitHeight: label.implicitHeight + 4
    radius: 4
    // White at 10 %.
    color: "#1affffff"

    Text {
        id: label

        anchors.centerIn: parent
        text: "AD"
        color: Theme.white
        font.family: Theme.fontFamily
        font.pixelSize: 9
        font.weight: Font.ExtraBold
        font.letterSpacing: 0.8
    }
}
