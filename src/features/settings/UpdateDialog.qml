import QtQuick
import QtQuick.Templates as T
import VeltoPid

// Announces a newer version: this one and the new one side by side, what changed, and for a required
// update a warning; such a dialog cannot be closed at all. "下载更新" hands the address to the system
// and leaves the dialog open. The dialog removes itself once closed.
AppDialog {
    id: dialog

    property string currentVersion
    // The platform entry: version, downloadUrl, changelog, forceUpdate.
    property var update: ({})
    readonly property bool required: update.forceUpdate === true
    readonly property var changelog: update.changelog || []

    title: "发现新版本 " + (update.version || "")
    preferredContentWidth: 480
    closePolicy: required ? T.Popup.NoAutoClose : T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside

    Component.onCompleted: open()
    onClosed: destroy()

    Column {
        spacing: 16

        Row {
            id: versions

            width: parent.width
            spacing: 12

            readonly property real cardWidth: (width - arrow.width - 2 * spacing) / 2

            VersionCard {
                objectName: "currentVersionCard"
                width: versions.cardWidth
                caption: "当前版本"
                version: dialog.currentVersion
            }

            AppIcon {
                id: arrow

                anchors.verticalCenter: parent.verticalCenter
                name: "arrow_forward_rounded"
                size: 20
                color: Theme.muted
            }

            VersionCard {
                objectName: "latestVersionCard"
                width: versions.cardWidth
                caption: "最新版本"
                version: dialog.update.version || ""
                muted: false
            }
        }

        Column {
            objectName: "changelog"
            width: parent.width
            visible: dialog.changelog.length > 0
            spacing: 8

            Text {
                text: "更新内容"
                color: Theme.white
                font: Theme.font(14, Font.Bold)
            }

            Repeater {
                model: dialog.changelog

                Row {
                    required property string modelData

                    width: parent.width
                    spacing: 10

                    Rectangle {
                        y: (Theme.bodyMediumLineHeight - height) / 2
                        width: 7
                        height: 7
                        radius: 3.5
                        color: Theme.success
                    }

                    Text {
                        width: parent.width - 17
                        text: parent.modelData
                        color: Theme.white
                        font: Theme.bodyMedium
                        lineHeight: Theme.bodyMediumLineHeight
                        lineHeightMode: Text.FixedHeight
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        Row {
            objectName: "requiredWarning"
            width: parent.width
            visible: dialog.required
            spacing: 8

            AppIcon {
                name: "warning_rounded"
                size: 20
                color: Theme.warning
            }

            Text {
                width: parent.width - 28
                anchors.verticalCenter: parent.verticalCenter
                text: "此版本为必要更新，完成更新后才能继续使用。"
                color: Theme.white
                font: Theme.bodyMedium
                wrapMode: Text.Wrap
            }
        }
    }

    footer: DialogActions {
        TextButton {
            objectName: "updateLater"
            visible: !dialog.required
            text: "稍后"
            onClicked: dialog.close()
        }

        FilledButton {
            objectName: "updateDownload"
            text: "下载更新"
            iconName: "download_rounded"
            // What the system made of it is not reported; the dialog stays either way.
            onClicked: Links.open(dialog.update.downloadUrl || "")
        }
    }
}
