import QtQuick
import QtQuick.Layouts
import VeltoPid

// The wide layout's right-hand panel: the current artwork's tags (while the resolve section is shown)
// above the advert block.
Item {
    id: panel

    property bool showTags: false
    // Only while the tags show does the panel follow the lookup.
    // An author's works on screen have no tags of their own: the last artwork's are not shown with them.
    readonly property var tags: showTags && !ResolveController.state.showingAuthor ? ResolveController.artwork.tags || [] : []

    implicitWidth: 280

    Rectangle {
        width: 1
        height: parent.height
        color: Theme.line
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 1
        spacing: 0

        // Made only while there are tags to show.
        Loader {
            objectName: "sideTags"
            Layout.fillWidth: true
            Layout.margins: 20
            active: panel.tags.length > 0
            visible: active

            sourceComponent: Column {
                spacing: 12

                Text {
                    text: "作品标签"
                    color: Theme.muted
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    font.bold: true
                    font.letterSpacing: 0.7
                }

                TagChips {
                    width: parent.width
                    tags: panel.tags
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }

        DrawerAdSection {
            objectName: "sideAdSection"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: visible ? 16 : 0
        }
    }
}
