import QtQuick
import QtQuick.Controls.Basic
import VeltoPid

// The history section: the artworks the signed-in user looked up lately, as the service keeps them. A
// tap looks the artwork up again on the resolve section. Signed out, it leads to the login page. The
// list reloads from the button, a pull at the top (it can always be dragged) or F5; the old list stays
// while a reload runs.
Item {
    id: screen

    readonly property real windowWidth: Window.width > 0 ? Window.width : width
    readonly property real margin: windowWidth > 900 ? 40 : 20

    readonly property var authState: AuthController.state
    readonly property bool signedIn: authState.signedIn
    // The history is only looked at while someone is signed in; signed out the list is empty.
    readonly property bool firstLoad: signedIn && HistoryProvider.loading
    readonly property bool failed: signedIn && HistoryProvider.hasError
    readonly property var items: signedIn && HistoryProvider.hasValue ? HistoryProvider.value || [] : []
    readonly property bool busy: signedIn && (HistoryProvider.loading || HistoryProvider.reloading)
    // Positions whose reveal has run: a row made again there for new data starts shown.
    property var revealedRows: ({})
    // A pull started a reload; its indicator stays until the reload has finished.
    property bool pullRefreshing: false
    readonly property real pullThreshold: 72

    signal loginRequested

    function refresh() {
        HistoryProvider.invalidate()
    }

    function pullRefresh() {
        refresh()
        pullRefreshing = busy
    }

    function openItem(item) {
        ResolveController.submit(item.pixivId, SettingsController.state.defaultCacheMode)
        NavigationIndex.index = 0
    }

    onBusyChanged: {
        if (!busy)
            pullRefreshing = false
    }

    Shortcut {
        sequence: "F5"
        enabled: screen.visible
        onActivated: screen.pullRefresh()
    }

    // Pull indicator: follows the drag, then spins while the reload it started runs.
    CircularProgress {
        objectName: "historyPullIndicator"
        anchors.horizontalCenter: parent.horizontalCenter
        y: screen.pullRefreshing ? 16 : Math.min(16, -flick.contentY - size - 8)
        z: 1
        size: 32
        strokeWidth: 2.5
        visible: screen.pullRefreshing || flick.contentY < -8
        value: screen.pullRefreshing ? -1 : Math.min(1, -flick.contentY / screen.pullThreshold)
    }

    Flickable {
        id: flick

        objectName: "historyFlickable"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.height
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.DragAndOvershootBounds
        topMargin: screen.pullRefreshing ? 56 : 0
        readonly property real restHeight: Math.max(0, height - header.height)

        onDragEnded: {
            if (contentY < -screen.pullThreshold)
                screen.pullRefresh()
        }

        Behavior on topMargin {
            NumberAnimation {
                duration: 200
                easing.type: Easing.OutCubic
            }
        }

        ScrollBar.vertical: ScrollBar {
            policy: flick.contentHeight > flick.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        Column {
            id: content

            width: flick.width

            Item {
                id: header

                width: parent.width
                height: headerRow.height + 32

                Item {
                    id: headerRow

                    x: screen.margin
                    y: 24
                    width: parent.width - 2 * screen.margin
                    height: Math.max(titles.height, refreshButton.height)

                    Column {
                        id: titles

                        width: parent.width - (refreshButton.visible ? refreshButton.width + 12 : 0)
                        spacing: 4

                        Text {
                            text: "查询历史"
                            color: Theme.white
                            font: Theme.headlineLarge
                        }

                        Text {
                            width: parent.width
                            text: "最近解析和下载的 20 个作品"
                            color: Theme.muted
                            font: Theme.bodyMedium
                            wrapMode: Text.Wrap
                        }
                    }

                    IconButton {
                        id: refreshButton

                        objectName: "historyRefresh"
                        anchors.right: parent.right
                        anchors.verticalCenter: titles.verticalCenter
                        visible: screen.signedIn
                        iconName: "refresh_rounded"
                        toolTip: "刷新历史"
                        onClicked: screen.refresh()
                    }
                }
            }

            Item {
                id: body

                width: parent.width
                height: list.visible ? list.height + 24 : flick.restHeight

                LoginRequired {
                    objectName: "historyLoginRequired"
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 2 * screen.margin)
                    visible: !screen.signedIn
                    loading: screen.authState.loading
                    onLoginRequested: screen.loginRequested()
                }

                CircularProgress {
                    objectName: "historyFirstLoad"
                    anchors.centerIn: parent
                    visible: screen.firstLoad
                    size: 48
                }

                Text {
                    objectName: "historyError"
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 2 * screen.margin)
                    visible: screen.failed
                    text: "历史加载失败：" + HistoryProvider.error
                    color: Theme.white
                    font: Theme.bodyMedium
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }

                Text {
                    objectName: "historyEmpty"
                    anchors.centerIn: parent
                    visible: screen.signedIn && HistoryProvider.hasValue && screen.items.length === 0
                    text: "还没有查询记录"
                    color: Theme.muted
                    font: Theme.bodyMedium
                }

                Column {
                    id: list

                    objectName: "historyList"
                    x: screen.margin - 16
                    width: parent.width - 2 * screen.margin + 32
                    visible: screen.items.length > 0

                    Repeater {
                        model: screen.items

                        Column {
                            id: entry

                            required property var modelData
                            required property int index

                            width: list.width

                            Divider {
                                width: parent.width
                                visible: entry.index > 0
                            }

                            HistoryTile {
                                objectName: "historyTile" + entry.index
                                width: parent.width
                                item: entry.modelData
                                index: entry.index
                                revealed: screen.revealedRows[entry.index] === true
                                onRevealStarted: screen.revealedRows[entry.index] = true
                                onClicked: screen.openItem(entry.modelData)
                            }
                        }
                    }
                }
            }
        }
    }
}
