import QtQuick
import QtQuick.Layouts
import VeltoPid

// Progress and outcome of saving originals: green while nothing failed, amber once a page failed or the
// run could not start, during the run and after it. It belongs to the work the run saves: while that
// work is not the one shown, the text names it, and the retry is offered only with that work on screen.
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
    readonly property bool runFailed: state ? state.failed : false
    readonly property string runWork: state ? state.pixivId : ""
    // A finished run over several works that a later lookup has put behind (its `run`); 0 for none.
    property int dismissedRun: 0
    // A run over several works (0 for one work): which of them is being saved.
    readonly property int works: state ? state.works : 0
    readonly property int work: state ? state.work : 0
    readonly property int failedWorks: state ? state.failedWorks.length : 0
    // The run saves the work on screen (or one whose ID nobody knows).
    readonly property bool ofShownWork: runWork.length === 0 || runWork === String(artwork.pixivId)
    readonly property color color: failures === 0 && failedWorks === 0 && !runFailed ? Theme.success : Theme.warning
    readonly property string outcome: state && state.hasMessage ? state.message
                                      : total > 0 ? "正在保存 " + completed + "/" + total : "正在解析"
    readonly property string message: works > 0 ? (downloading ? "作品 " + work + "/" + works + " · " + outcome : outcome)
                                                 : ofShownWork ? outcome : "作品 #" + runWork + " · " + outcome
    // A finished run of one work shows only with its own work (or with no work on screen); a running
    // one always shows, so that it can be followed and cancelled, and so does a run over several works.
    readonly property bool wanted: works > 0 ? downloading || state.run !== dismissedRun
                                             : total > 0 && (downloading || ofShownWork || artwork.pixivId === undefined)
    readonly property bool canRetry: !downloading && (works > 0 ? failures > 0 || failedWorks > 0
                                                                : failures > 0 && artwork.pixivId !== undefined && ofShownWork)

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
                                         : banner.failures === 0 && banner.failedWorks === 0 && !banner.runFailed ? "check_circle_rounded"
                                                                                      : "warning_rounded"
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
