import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import VeltoPid

// The shell's layout below 900 pixels of width: the top bar with the menu button over the sections, and the
// drawer that pushes them aside, scaled down, dimmed, blurred and rounded. Loaded by address and only while
// the window is narrow, so that a wide window neither loads the effects module nor makes the drawer.
Item {
    id: narrow

    objectName: "narrowLayout"

    required property AppShell shell

    // Software rendering has no shader effects: the content then moves and dims, more deeply so that
    // it recedes behind the drawer as the blur would make it, but is neither blurred nor rounded.
    readonly property bool effects: GraphicsInfo.api !== GraphicsInfo.Software
    readonly property bool shifted: narrow.shell.slide > 0

    Item {
        id: content

        objectName: "narrowContent"
        width: narrow.width
        height: narrow.height
        transform: [
            Translate {
                x: 83.2 * narrow.shell.slide
            },
            Scale {
                origin.x: 0
                origin.y: content.height / 2
                xScale: narrow.shell.contentScale
                yScale: narrow.shell.contentScale
            }
        ]
        layer.enabled: narrow.effects && narrow.shifted
        layer.effect: OpacityMask {
            maskSource: Rectangle {
                width: content.width
                height: content.height
                radius: narrow.shell.cornerRadius
            }
        }

        Item {
            id: sharp

            anchors.fill: parent
            layer.enabled: narrow.effects && narrow.shifted
            layer.effect: FastBlur {
                // FastBlur takes a radius; about 3.3 sigma, as Qt's Gaussian blur relates them.
                radius: Math.min(64, Math.max(0, 3.3333 * 14 * narrow.shell.fade - 1))
            }

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                TopBar {
                    objectName: "topBar"
                    // Above the sections, whatever they draw or scroll.
                    z: 1
                    Layout.fillWidth: true
                    compact: true
                    drawerOpen: narrow.shell.drawerOpen
                    onMenuClicked: narrow.shell.toggleDrawer()
                    onUserCenterClicked: narrow.shell.openUserCenter()
                }

                SectionStack {
                    objectName: "sectionStack"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    currentIndex: NavigationIndex.index
                    onLoginRequested: narrow.shell.loginRequested()
                    onPageRequested: (page, properties) => narrow.shell.pageRequested(page, properties)
                }
            }
        }

        Rectangle {
            objectName: "contentDim"
            anchors.fill: parent
            visible: narrow.shifted
            color: Theme.black
            opacity: (narrow.effects ? 0.5 : 0.75) * narrow.shell.fade
        }
    }

    // While the drawer is open, a tap anywhere outside it closes it and reaches nothing below.
    MouseArea {
        objectName: "drawerScrim"
        anchors.fill: parent
        visible: narrow.shell.drawerOpen
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        preventStealing: true
        onClicked: narrow.shell.closeDrawer()
        onWheel: wheel => wheel.accepted = true
    }

    DrawerPanel {
        objectName: "drawerPanel"
        x: 260 * narrow.shell.slide - 260
        width: 260
        height: narrow.height
        visible: narrow.shifted
        open: narrow.shell.drawerOpen
        items: narrow.shell.items
        selectedIndex: NavigationIndex.index
        onSelected: index => narrow.shell.select(index)
    }
}
