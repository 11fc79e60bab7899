import QtQuick
import QtQuick.Layouts
import VeltoPid

// The narrow layout's navigation drawer: brand, the navigation tiles and, while open, the advert block.
Rectangle {
    id: panel

    property bool open: false
    property var items: []
    property int selectedIndex: 0

    signal selected(int index)

    implicitWidth: 260
    color: Theme.black

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Theme.line
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.rightMargin: 1
        spacing: 0

        Item {
            implicitHeight: 8
        }

        Brand {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.topMargin: 8
            Layout.rightMargin: 16
            Layout.bottomMargin: 20
        }

        Divider {
            Layout.fillWidth: true
            indent: 20
            endIndent: 20
        }

        Item {
            implicitHeight: 12
        }

        Repeater {
            model: panel.items

            NavTile {
                required property var modelData
                required property int index

                objectName: "navTile" + index
                Layout.fillWidth: true
                Layout.topMargin: 3
                Layout.bottomMargin: 3
                iconName: modelData.icon
                text: modelData.label
                selected: index === panel.selectedIndex
                onClicked: panel.selected(index)
            }
        }

        // The advert block lives only while the drawer is open.
        Loader {
            objectName: "drawerAdSlot"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 12
            Layout.topMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 8
            active: panel.open
            sourceComponent: Item {
                DrawerAdSection {
                    objectName: "drawerAdSection"
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: Math.min(implicitHeight, parent.height)
                }
            }
        }
    }
}
