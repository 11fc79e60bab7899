import QtQuick
import VeltoPid

// The history section; only its title for now.
Item {
    signal loginRequested

    Text {
        x: 24
        y: 24
        text: "历史"
        font: Theme.headlineLarge
        color: Theme.white
    }
}
