import QtQuick
import QtQuick.Layouts
import VeltoPid

// Progress and outcome of saving originals: green while nothing failed, amber once a page failed, during
// the run and after it. It stays with the last outcome until the next save replaces it.
Item {
    id: banner

    // DownloadController.state
    property var state
    // The artwork on screen (an empty map for none): retrying needs one.
    property var artwork: ({})

    readonly property bool downloading: state ? state.isDownloading : false
    readonly property int completed: state ? state.completed : 0
    readonly property int total: state ? state.total : 0
    readonly property int failures: state ? state.failedPages.length : 0
    readonly property color color: failures === 0 ? Theme.success : Theme.warning
    readonly property string message: state && state.hasMessage ? state.message : "正在保存 " + completed + "/" + total
    readonly property bool canRetry: !downloading && failures > 0 && artwork.pixivId !== undefined

    implicitHeight: column.implicitHeight + 20

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(banner.color.r, banner.color.g, banner.color.b, 0.08)
    }

    Rectangle {
        objectName: "downloadBannerBar"
        width: 3
        height: parent.height
        color: banner.color
    }

    ColumnLayout {
        id: column

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 15
        anchors.rightMargin: 8
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            Layout.minimumHeight: 36
            spacing: 10

            AppIcon {
                objectName: "downloadBannerIcon"
                name: banner.downloading ? "downloading_rounded"
                                         : banner.failures === 0 ? "check_circle_rounded" : "warning_rounded"
                color: banner.color
                size: 20
            }

            Text {
                objectName: "downloadBannerText"
                Layout.fillWidth: true
                text: banner.message
                color: banner.color
                font: Theme.bodyMedium
                wrapMode: Text.Wrap
            }

            TextButton {
                objectName: "cancelDownload"
                visible: banner.downloading
                text: "取消"
                onClicked: DownloadController.cancel()
            }

            TextButton {
                objectName: "retryFailed"
                visible: banner.canRetry
                text: "重试失败项"
                color: banner.color
                onClicked: DownloadController.retryFailed(banner.artwork)
            }
        }

        LinearProgress {
            objectName: "downloadProgress"
            Layout.fillWidth: true
            Layout.rightMargin: 7
            visible: banner.downloading
            value: banner.total > 0 ? banner.completed / banner.total : 0
        }
    }
}
