import QtQuick
import QtQuick.Layouts
import VeltoPid

// The window's one screen: the three sections with navigation, as tabs and a side panel from 900 pixels
// of width on, below that as a menu button and a drawer that pushes the content aside.
Item {
    id: shell

    // Empty until the shell has been given a width.
    readonly property string layoutName: width <= 0 ? "" : width >= 900 ? "wide" : "narrow"
    readonly property bool wide: layoutName === "wide"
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

    // The layout follows the width once the shell has its size, so that a start does not build the other
    // one first. The narrow one is loaded by address: its drawer and effects are made only when needed.
    onLayoutNameChanged: {
        if (layoutName === "wide")
            layout.sourceComponent = wideLayout
        else if (layoutName === "narrow")
            layout.setSource(Qt.resolvedUrl("NarrowLayout.qml"), {
                "shell": shell
            })
    }

    // Escape closes the open drawer, as a tap outside it does.
    Shortcut {
        sequence: "Escape"
        enabled: shell.drawerOpen
        onActivated: shell.closeDrawer()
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
    }

    Component {
        id: wideLayout

        ColumnLayout {
            objectName: "wideLayout"
            spacing: 0

            TopBar {
                objectName: "topBar"
                // Above the sections, whatever they draw or scroll.
                z: 1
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
}
