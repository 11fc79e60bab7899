import QtQuick
import VeltoPid

// The settings section; only its title for now.
Item {
    signal loginRequested

    Text {
        x: 24
        y: 24
        text: "设置"
        font: Theme.headlineLarge
        color: Theme.white
    }
}
