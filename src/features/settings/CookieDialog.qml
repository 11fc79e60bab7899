import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import VeltoPid

// Binds the user's Pixiv cookie on the service: whether one is bound and for whom, a field to paste a
// whole cookie header into, and removal. The cookie goes straight to the service; the field is emptied
// after a successful save and goes with the dialog. Answers that arrive after closing show nothing.
AppDialog {
    id: dialog

    // A save or delete request runs.
    property bool saving: false
    property string error: ""
    property bool closing: false
    readonly property bool hasStatus: CookieStatusProvider.hasValue
    readonly property var status: hasStatus ? CookieStatusProvider.value : ({})
    readonly property alias input: field

    // Takes the answer {ok, message} of a save or delete; false once the dialog is closing.
    function finish(result) {
        if (closing)
            return false
        saving = false
        if (!result.ok)
            error = result.message
        return true
    }

    function save() {
        const problem = CookieBinding.problem(field.text)
        if (problem.length > 0) {
            error = problem
            return
        }
        saving = true
        error = ""
        CookieBinding.save(field.text, dialog, result => {
            if (dialog.finish(result) && result.ok)
                field.clear()
        })
    }

    function remove() {
        saving = true
        CookieBinding.remove(dialog, result => dialog.finish(result))
    }

    title: "Pixiv Cookie"
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside

    onAboutToHide: closing = true
    Component.onCompleted: open()
    onClosed: destroy()

    Item {
        implicitWidth: 520
        implicitHeight: CookieStatusProvider.loading ? 96 : CookieStatusProvider.hasError
                                                        ? failure.implicitHeight : content.implicitHeight

        CircularProgress {
            objectName: "cookieStatusLoading"
            anchors.centerIn: parent
            visible: CookieStatusProvider.loading
        }

        Text {
            id: failure

            objectName: "cookieStatusError"
            width: parent.width
            visible: CookieStatusProvider.hasError
            text: "状态读取失败：" + CookieStatusProvider.error
            color: Theme.white
            font: Theme.bodyMedium
            wrapMode: Text.Wrap
        }

        Column {
            id: content

            width: parent.width
            visible: dialog.hasStatus
            spacing: 8

            Row {
                spacing: 8

                AppIcon {
                    objectName: "cookieStatusIcon"
                    name: dialog.status.bound ? "check_circle_rounded" : "info_rounded"
                    size: 20
                    color: dialog.status.bound ? Theme.success : Theme.warning
                }

                Text {
                    objectName: "cookieStatusText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: dialog.status.bound
                          ? "已绑定 " + (dialog.status.pixivUserName || dialog.status.pixivUserId || "")
                          : "尚未绑定"
                    color: Theme.white
                    font: Theme.bodyMedium
                }
            }

            Text {
                objectName: "cookieFingerprint"
                width: parent.width
                visible: !!dialog.status.cookieFingerprint
                text: "指纹 " + (dialog.status.cookieFingerprint || "")
                color: Theme.muted
                font: Theme.bodySmall
                elide: Text.ElideMiddle
            }

            Item {
                width: 1
                height: 4
            }

            Text {
                text: "完整 Cookie header"
                color: Theme.muted
                font: Theme.bodySmall
            }

            // Three to five lines high; longer text scrolls inside.
            ScrollView {
                id: scroller

                readonly property real lineHeight: field.font.pixelSize * 1.4

                width: parent.width
                height: Math.max(3, Math.min(5, field.lineCount)) * lineHeight + field.topPadding + field.bottomPadding

                TextArea {
                    id: field

                    objectName: "cookieInput"
                    wrapMode: TextEdit.WrapAnywhere
                    color: Theme.white
                    font: Theme.bodyMedium
                    selectionColor: Theme.lineStrong
                    selectedTextColor: Theme.white
                    placeholderText: "粘贴 Pixiv 的 Cookie"
                    placeholderTextColor: Theme.hint
                    padding: 10
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                    Accessible.name: "完整 Cookie header"
                    // A message about the text goes once the text changes.
                    onTextChanged: dialog.error = ""

                    background: Rectangle {
                        radius: 10
                        color: "transparent"
                        border.width: 1
                        border.color: dialog.error.length > 0 ? Theme.danger
                                                              : field.activeFocus ? Theme.lineStrong : Theme.line
                    }
                }
            }

            Text {
                width: parent.width
                text: "内容将直接加密发送到 VeltoPID 服务端"
                color: Theme.muted
                font: Theme.bodySmall
                wrapMode: Text.Wrap
            }

            Text {
                objectName: "cookieError"
                width: parent.width
                visible: dialog.error.length > 0
                text: dialog.error
                color: Theme.danger
                font: Theme.bodyMedium
                wrapMode: Text.Wrap
            }
        }
    }

    footer: DialogActions {
        TextButton {
            objectName: "cookieDelete"
            visible: dialog.hasStatus && dialog.status.bound === true
            enabled: !dialog.saving
            text: "删除"
            color: Theme.danger
            onClicked: dialog.remove()
        }

        TextButton {
            objectName: "cookieClose"
            text: "关闭"
            onClicked: dialog.close()
        }

        FilledButton {
            objectName: "cookieSave"
            enabled: !dialog.saving
            text: dialog.saving ? "保存中" : "保存"
            onClicked: dialog.save()
        }
    }
}
