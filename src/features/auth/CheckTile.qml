import QtQuick
import QtQuick.Templates as T
import VeltoPid

// A list row with a check box at its leading edge, a title and a subtitle; the whole row toggles it.
// Checked, the box is white with a black tick.
T.CheckBox {
    id: control

    property string subtitle
    readonly property color boxColor: enabled ? Theme.white : Theme.disabled

    implicitWidth: leftPadding + implicitContentWidth
    implicitHeight: Math.max(72, implicitContentHeight + 16)
    padding: 0
    spacing: 16
    // The texts start after the box.
    leftPadding: implicitIndicatorWidth + spacing
    hoverEnabled: true
    Accessible.description: subtitle

    indicator: Item {
        implicitWidth: 40
        implicitHeight: 40
        y: (control.height - height) / 2

        InkLayer {
            anchors.fill: parent
            radius: width / 2
            centered: true
            hovered: control.hovered || control.visualFocus
            pressed: control.pressed
        }

        Rectangle {
            anchors.centerIn: parent
            width: 18
            height: 18
            radius: 2
            color: control.checked ? control.boxColor : "transparent"
            border.width: control.checked ? 0 : 2
            border.color: control.boxColor

            Canvas {
                anchors.fill: parent
                visible: control.checked
                onVisibleChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.strokeStyle = Theme.black
                    ctx.lineWidth = 2
                    ctx.beginPath()
                    ctx.moveTo(width * 0.2, height * 0.52)
                    ctx.lineTo(width * 0.42, height * 0.74)
                    ctx.lineTo(width * 0.8, height * 0.3)
                    ctx.stroke()
                }
            }
        }
    }

    contentItem: Item {
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height

        Column {
            width: parent.width
            anchors.verticalCenter: parent.verticalCenter

            Text {
                width: parent.width
                text: control.text
                font: Theme.bodyLarge
                color: control.enabled ? Theme.white : Theme.disabled
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                visible: text.length > 0
                text: control.subtitle
                font: Theme.bodyMedium
                color: control.enabled ? Theme.scheme.onSurfaceVariant : Theme.disabled
                wrapMode: Text.Wrap
            }
        }
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
        enabled: control.enabled
    }
}
