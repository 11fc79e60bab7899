import QtQuick
import VeltoPid

// The resolve section; only its title for now.
Item {
    Text {
        x: 24
        y: 24
        text: "解析"
        font: Theme.headlineLarge
        color: Theme.white
    }
}
