import QtQuick
import QtQuick.Layouts
import VeltoPid

// The bar at the top of the window: brand, the navigation tabs (wide) or the drawer button (compact),
// and the user-centre button at the end.
Rectangle {
    id: bar

    property bool compact: false
    property bool drawerOpen: false
    // Navigation items ({icon, label}); the tabs show only when given.
    property var items: []
    property int selectedIndex: 0
    // Space the platform keeps free above the bar.
    property real topInset: 0

    signal menuClicked
    signal userCenterClicked
    signal selected(int index)

    implicitHeight: topInset + 64
    color: Theme.black

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.line
    }

    RowLayout {
        anchors.fill: parent
        anchors.topMargin: bar.topInset
        anchors.bottomMargin: 1
        spacing: 0

        Item {
            implicitWidth: bar.compact ? 8 : 16
        }

        MenuButton {
            objectName: "menuButton"
            visible: bar.compact
            open: bar.drawerOpen
            onClicked: bar.menuClicked()
        }

        AppMark {
            objectName: "topBarMark"
            visible: !bar.compact
            size: 28
        }

        Item {
            implicitWidth: 10
        }

        Text {
            text: "VeltoPID"
            font: Theme.font(22, Font.Bold)
            color: Theme.white
        }

        Item {
            visible: bar.items.length > 0
            implicitWidth: 36
        }

        Repeater {
            model: bar.items

            TopNavTab {
                required property var modelData
                required property int index

                objectName: "navTab" + index
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                iconName: modelData.icon
                text: modelData.label
                selected: index === bar.selectedIndex
                onClicked: bar.selected(index)
            }
        }

        Item {
            Layout.fillWidth: true
        }

        UserCenterButton {
            objectName: "userCenterButton"
            signedIn: AuthController.state.signedIn
            displayName: AuthController.state.displayName
            onClicked: bar.userCenterClicked()
        }

        Item {
            implicitWidth: 12
        }
    }
}
