import QtQuick
import QtQuick.Templates as T
import VeltoPid

// The drop-down of the three cache modes, each by its name; choosing one makes it the default.
T.ComboBox {
    id: control

    // The API value of the mode shown as chosen.
    property string currentMode

    readonly property var modes: SettingsController.cacheModes

    function indexOfMode(value) {
        return modes.findIndex(mode => mode.value === value)
    }

    model: modes.map(mode => mode.label)
    currentIndex: indexOfMode(currentMode)
    implicitWidth: Math.max(120, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 40
    leftPadding: 12
    rightPadding: 36
    hoverEnabled: true
    font: Theme.bodyMedium
    Accessible.name: "默认缓存模式"

    onActivated: index => {
        SettingsController.chooseCacheMode(index >= 0 && index < modes.length ? modes[index].value : "")
        // Choosing sets the index by hand; from now on it follows the setting again.
        currentIndex = Qt.binding(() => indexOfMode(currentMode))
    }

    contentItem: Text {
        text: control.displayText
        color: Theme.white
        font: control.font
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: AppIcon {
        x: control.width - width - 10
        y: (control.height - height) / 2
        name: "chevron_right_rounded"
        size: 20
        color: Theme.muted
        rotation: 90
    }

    background: Rectangle {
        radius: 10
        color: control.hovered ? Theme.hover : "transparent"
        border.width: 1
        border.color: control.visualFocus || control.popup.visible ? Theme.lineStrong : Theme.line
    }

    delegate: T.ItemDelegate {
        id: option

        required property string modelData
        required property int index

        objectName: "cacheModeOption" + index
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: 40
        leftPadding: 12
        rightPadding: 12
        hoverEnabled: true
        highlighted: control.highlightedIndex === index

        contentItem: Text {
            text: option.modelData
            color: Theme.white
            font: control.currentIndex === option.index ? Theme.font(14, Font.DemiBold) : Theme.bodyMedium
            verticalAlignment: Text.AlignVCenter
        }

        background: Rectangle {
            color: option.highlighted || option.hovered ? Theme.hover : "transparent"
        }
    }

    popup: T.Popup {
        y: control.height + 4
        width: Math.max(control.width, 160)
        implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
        padding: 4

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.delegateModel
            currentIndex: control.highlightedIndex
        }

        background: Rectangle {
            radius: 10
            color: Theme.black
            border.width: 1
            border.color: Theme.lineStrong
        }
    }
}
