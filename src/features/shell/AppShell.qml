import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import VeltoPid

// The window's one screen: the three sections with navigation, as tabs and a side panel from 900 pixels
// of width on, below that as a menu button and a drawer that pushes the content aside.
Item {
    id: shell

    readonly property bool wide: width >= 900
    readonly property var items: [
        {
            "icon": "search_rounded",
            "label": "解析"
        },
        {
            "icon": "history_rounded",
            "label": "历史"
        },
        {
            "icon": "settings_outlined",
            "label": "设置"
        }
    ]

    // The drawer of the narrow layout. The flag changes at once; the animation follows it.
    property bool drawerOpen: false
    // Raw drawer animation, 0 closed to 1 open.
    property real drawerValue: 0
    readonly property real slide: Theme.ease(Theme.fastOutSlowIn, drawerValue)
    readonly property real contentScale: 1 - 0.08 * slide
    readonly property real cornerRadius: 24 * slide
    // Reaches 1 after 70 % of the run and stays there.
    readonly property real fade: Theme.ease(Theme.standardEaseOut, drawerValue / 0.7)

    readonly property int drawerDuration: 420

    signal loginRequested
    signal pageRequested(var page, var properties)

    function toggleDrawer() {
        drawerOpen = !drawerOpen
        runDrawer()
    }

    function closeDrawer() {
        if (!drawerOpen)
            return
        drawerOpen = false
        runDrawer()
    }

    function select(index) {
        NavigationIndex.index = index
        closeDrawer()
    }

    function openUserCenter() {
        if (AuthController.state.signedIn)
            select(NavigationIndex.Settings)
        else
            loginRequested()
    }

    function runDrawer() {
        drawerAnimation.stop()
        drawerAnimation.to = drawerOpen ? 1 : 0
        // A run that is reversed half-way goes back from where it is, at the same speed.
        drawerAnimation.duration = Math.round(drawerDuration * Math.abs(drawerAnimation.to - drawerValue))
        drawerAnimation.start()
    }

    NumberAnimation {
        id: drawerAnimation

        target: shell
        property: "drawerValue"
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.black
    }

    Loader {
        id: layout

        anchors.fill: parent
        sourceComponent: shell.wide ? wideLayout : narrowLayout
    }

    Component {
        id: wideLayout

        ColumnLayout {
            objectName: "wideLayout"
            spacing: 0

            TopBar {
                objectName: "topBar"
                Layout.fillWidth: true
                compact: false
                items: shell.items
                selectedIndex: NavigationIndex.index
                onSelected: index => shell.select(index)
                onUserCenterClicked: shell.openUserCenter()
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                SectionStack {
                    objectName: "sectionStack"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    currentIndex: NavigationIndex.index
                    onLoginRequested: shell.loginRequested()
                    onPageRequested: (page, properties) => shell.pageRequested(page, properties)
                }

                SidePanel {
                    objectName: "sidePanel"
                    Layout.preferredWidth: 280
                    Layout.fillHeight: true
                    showTags: NavigationIndex.index === NavigationIndex.Resolve
                }
            }
        }
    }

    Component {
        id: narrowLayout

        Item {
            id: narrow

            objectName: "narrowLayout"

            // Software rendering has no shader effects: the content then dims and moves but is neither
            // blurred nor rounded.
            readonly property bool effects: GraphicsInfo.api !== GraphicsInfo.Software
            readonly property bool shifted: shell.slide > 0

            Item {
                id: content

                objectName: "narrowContent"
                width: narrow.width
                height: narrow.height
                transform: [
                    Translate {
                        x: 83.2 * shell.slide
                    },
                    Scale {
                        origin.x: 0
                        origin.y: content.height / 2
                        xScale: shell.contentScale
                        yScale: shell.contentScale
                    }
                ]
                layer.enabled: narrow.effects && narrow.shifted
                layer.effect: OpacityMask {
                    maskSource: Rectangle {
                        width: content.width
                        height: content.height
                        radius: shell.cornerRadius
                    }
                }

                Item {
                    id: sharp

                    anchors.fill: parent
                    layer.enabled: narrow.effects && narrow.shifted
                    layer.effect: FastBlur {
                        // FastBlur takes a radius; about 3.3 sigma, as Qt's Gaussian blur relates them.
                        radius: Math.min(64, Math.max(0, 3.3333 * 14 * shell.fade - 1))
                    }

                    ColumnLayout {
                        anchors.fill: parent
                        spacing: 0

                        TopBar {
                            objectName: "topBar"
                            Layout.fillWidth: true
                            compact: true
                            drawerOpen: shell.drawerOpen
                            onMenuClicked: shell.toggleDrawer()
                            onUserCenterClicked: shell.openUserCenter()
                        }

                        SectionStack {
                            objectName: "sectionStack"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            currentIndex: NavigationIndex.index
                            onLoginRequested: shell.loginRequested()
                            onPageRequested: (page, properties) => shell.pageRequested(page, properties)
                        }
                    }
                }

                Rectangle {
                    objectName: "contentDim"
                    anchors.fill: parent
                    visible: narrow.shifted
                    color: Theme.black
                    opacity: 0.5 * shell.fade
                }
            }

            // While the drawer is open, a tap anywhere outside it closes it and reaches nothing below.
            MouseArea {
                objectName: "drawerScrim"
                anchors.fill: parent
                visible: shell.drawerOpen
                acceptedButtons: Qt.AllButtons
                hoverEnabled: true
                preventStealing: true
                onClicked: shell.closeDrawer()
                onWheel: wheel => wheel.accepted = true
            }

            DrawerPanel {
                objectName: "drawerPanel"
                x: 260 * shell.slide - 260
                width: 260
                height: narrow.height
                visible: narrow.shifted
                open: shell.drawerOpen
                items: shell.items
                selectedIndex: NavigationIndex.index
                onSelected: index => shell.select(index)
            }
        }
    }
}
