import QtQuick
import VeltoPid

// The adverts the service supplies, at the bottom of the drawer and of the side panel: a heading and a
// short list of cards that scrolls inside the block from three cards on. Nothing at all while the
// configuration loads, when it failed, or when there is nothing to show.
Item {
    id: block

    readonly property var config: AdConfigProvider.hasValue ? AdConfigProvider.value : null
    readonly property var items: config && config.adEnabled ? config.adItems || [] : []
    readonly property var remoteConfig: RemoteConfigController.state
    readonly property string baseUrl: remoteConfig.backendBaseUrl || ""

    visible: items.length > 0
    implicitHeight: items.length > 0 ? Math.min(28 + 102 * items.length, 300) : 0

    // The heading and the list are made only when there is something to show.
    Loader {
        anchors.fill: parent
        active: block.items.length > 0

        sourceComponent: Item {
            AdHeading {
                id: heading

                width: parent.width
            }

            ListView {
                objectName: "adList"
                y: heading.height + 8
                width: parent.width
                height: parent.height - y
                clip: true
                spacing: 8
                boundsBehavior: Flickable.StopAtBounds
                model: block.items

                delegate: AdCard {
                    required property var modelData
                    required property int index

                    objectName: "adCard" + index
                    width: ListView.view.width
                    item: modelData
                    baseUrl: block.baseUrl
                }
            }
        }
    }
}
