import QtQuick
import VeltoPid

// One artwork of the history: the badge with the ID's last digits (the whole ID as its tooltip), the
// title, who made it and when it was looked up. It fades in and rises a little, index × 25 ms after it
// was made, so that the rows appear one after another from the top.
Item {
    id: tile

    // The item in the service's shape: pixivId, lastUsedAt, title, authorName.
    property var item: ({})
    property int index: 0
    // Rows made again in place for new data start shown.
    property bool revealed: false
    readonly property int revealDelay: index * 25
    // When the row was made and when its reveal started (ms since the epoch).
    readonly property real createdAt: Date.now()
    property real revealedAt: 0

    signal clicked
    signal revealStarted

    implicitHeight: Math.max(72, row.implicitHeight + 24)
    opacity: revealed ? 1 : 0
    Accessible.role: Accessible.Button
    Accessible.name: titleText.text
    Accessible.onPressAction: tile.clicked()

    transform: Translate {
        y: tile.revealed ? 0 : 0.05 * tile.height

        Behavior on y {
            NumberAnimation {
                duration: 280
                easing.type: Easing.BezierSpline
                easing.bezierCurve: Theme.easeOutCubic
            }
        }
    }

    Behavior on opacity {
        NumberAnimation {
            duration: 280
            easing.type: Easing.BezierSpline
            easing.bezierCurve: Theme.easeOutCubic
        }
    }

    Timer {
        interval: tile.revealDelay
        running: !tile.revealed
        onTriggered: {
            tile.revealedAt = Date.now()
            tile.revealed = true
            tile.revealStarted()
        }
    }

    InkLayer {
        anchors.fill: parent
        hovered: mouse.containsMouse
        pressed: mouse.pressed
        pressPoint: Qt.point(mouse.mouseX, mouse.mouseY)
    }

    MouseArea {
        id: mouse

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.clicked()
    }

    Row {
        id: row

        x: 16
        width: parent.width - 32
        anchors.verticalCenter: parent.verticalCenter
        spacing: 16

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 44
            height: 44
            radius: 10
            color: "transparent"
            border.width: 1
            border.color: Theme.lineStrong

            Text {
                objectName: "historyBadge"
                anchors.centerIn: parent
                text: HistoryFormat.badge(tile.item)
                color: Theme.white
                font: Theme.font(12, Font.ExtraBold)
            }

            // The badge shows only the last digits; the whole ID is a hover away.
            HoverHandler {
                id: badgeHover
            }

            AppToolTip {
                objectName: "historyBadgeToolTip"
                text: "PID " + (tile.item.pixivId || "")
                visible: badgeHover.hovered && !!tile.item.pixivId
            }
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - 44 - 24 - 2 * row.spacing
            spacing: 4

            Text {
                id: titleText

                objectName: "historyTitle"
                width: parent.width
                text: HistoryFormat.title(tile.item)
                color: Theme.white
                font: Theme.titleMedium
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }

            Text {
                objectName: "historySubtitle"
                width: parent.width
                visible: text.length > 0
                text: HistoryFormat.subtitle(tile.item)
                color: Theme.muted
                font: Theme.bodyMedium
                elide: Text.ElideRight
            }
        }

        AppIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron_right_rounded"
            size: 24
            color: Theme.muted
        }
    }
}
