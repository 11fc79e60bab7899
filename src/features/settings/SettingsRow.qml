import QtQuick
import VeltoPid

// One row of a settings group: a leading icon (or another item), the title, the line beneath it and a
// control at the end. A tappable row reacts to the pointer as a whole.
Item {
    id: row

    property string iconName
    // Stands in for the icon when set, e.g. the user's avatar.
    property Component leading: null
    property string title
    property string subtitle
    property color subtitleColor: Theme.muted
    property bool tappable: false
    property bool dividerAbove: true
    // Shown while the pointer rests on the row, when set.
    property string toolTip
    default property alias trailing: trailingSlot.data

    signal clicked

    width: parent ? parent.width : 0
    implicitHeight: Math.max(64, texts.implicitHeight + 20) + (dividerAbove ? 1 : 0)
    Accessible.role: tappable ? Accessible.Button : Accessible.ListItem
    Accessible.name: title
    Accessible.description: subtitle
    Accessible.onPressAction: {
        if (tappable)
            row.clicked()
    }

    Divider {
        width: parent.width
        visible: row.dividerAbove
    }

    Item {
        id: body

        y: row.dividerAbove ? 1 : 0
        width: parent.width
        height: parent.height - y

        InkLayer {
            anchors.fill: parent
            visible: row.tappable
            hovered: mouse.containsMouse
            pressed: mouse.pressed
            pressPoint: Qt.point(mouse.mouseX, mouse.mouseY)
        }

        AppToolTip {
            objectName: "rowToolTip"
            text: row.toolTip
            visible: row.toolTip.length > 0 && mouse.containsMouse
        }

        MouseArea {
            id: mouse

            anchors.fill: parent
            enabled: row.tappable
            hoverEnabled: true
            cursorShape: row.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: row.clicked()
        }

        Item {
            id: leadingSlot

            x: 16
            width: 40
            height: 40
            anchors.verticalCenter: parent.verticalCenter

            AppIcon {
                anchors.centerIn: parent
                visible: !row.leading && row.iconName.length > 0
                name: row.iconName
                size: 24
                color: Theme.muted
            }

            Loader {
                anchors.centerIn: parent
                sourceComponent: row.leading
            }
        }

        Column {
            id: texts

            x: leadingSlot.x + leadingSlot.width + 12
            width: trailingSlot.x - x - 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Text {
                objectName: "rowTitle"
                width: parent.width
                text: row.title
                color: Theme.white
                font: Theme.titleMedium
                elide: Text.ElideRight
            }

            Text {
                objectName: "rowSubtitle"
                width: parent.width
                visible: text.length > 0
                text: row.subtitle
                color: row.subtitleColor
                font: Theme.bodyMedium
                wrapMode: Text.Wrap
            }
        }

        Item {
            id: trailingSlot

            x: parent.width - width - 16
            width: childrenRect.width
            height: childrenRect.height
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
