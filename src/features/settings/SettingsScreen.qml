import QtQuick
import QtQuick.Controls.Basic
import VeltoPid

// The settings section: the account (sign in or out, the Pixiv cookie), the cache mode and download
// folder, and the version with where the configuration came from, an update check and the privacy note.
Item {
    id: screen

    readonly property var authState: AuthController.state
    readonly property var user: authState.user
    readonly property var settings: SettingsController.state
    readonly property var config: RemoteConfigController.state
    readonly property var platformUpdate: config.windows || ({})
    readonly property bool updateConfigured: !!platformUpdate.version && !!platformUpdate.downloadUrl
    // Where the configuration in force came from; the row's tooltip names the address it was asked at.
    readonly property string configSourceText: config.source === "remote" ? "配置来自服务器"
                                               : config.source === "cache" ? "配置来自本地缓存" : "使用内置配置"
    // What announced versions are compared with; version name and build number.
    property string currentVersion: UpdateCheck.currentVersion

    signal loginRequested

    // Fetches the configuration again, then shows the update dialog or says that this is the newest.
    function checkForUpdate() {
        const current = currentVersion
        UpdateCheck.checkNow(current, screen, update => {
            if (Object.keys(update).length > 0)
                screen.showUpdate(current, update)
            else
                Notices.show("当前已经是最新版本", 4000)
        })
    }

    function showUpdate(current, update) {
        return openDialog(Qt.resolvedUrl("UpdateDialog.qml"), {
            "currentVersion": current,
            "update": update
        })
    }

    function openCookieDialog() {
        return openDialog(Qt.resolvedUrl("CookieDialog.qml"))
    }

    // The window makes and holds the dialogs: a change of layout rebuilds this section, and a dialog (a
    // required update among them) must stay. A dialog opens itself once made. The linter knows the
    // window only as a QQuickWindow, without the function.
    function openDialog(url, properties) {
        return screen.Window.window.openDialog(url, properties) // qmllint disable type
    }

    Flickable {
        id: flick

        objectName: "settingsFlickable"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.height + 40
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.DragAndOvershootBounds

        ScrollBar.vertical: ScrollBar {
            policy: flick.contentHeight > flick.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        Column {
            id: content

            x: 8
            y: 24
            width: flick.width - 16

            Text {
                leftPadding: 16
                bottomPadding: 4
                text: "设置"
                color: Theme.white
                font: Theme.headlineLarge
            }

            SettingsSection {
                objectName: "accountSection"
                title: "账户"

                SettingsRow {
                    objectName: "signedOutRow"
                    visible: !screen.authState.signedIn
                    dividerAbove: false
                    iconName: "account_circle_rounded"
                    title: "未登录"
                    subtitle: "登录后可同步历史和绑定 Pixiv Cookie"

                    FilledButton {
                        objectName: "settingsLoginButton"
                        text: screen.authState.loading ? "正在登录" : "登录"
                        enabled: !screen.authState.loading
                        onClicked: screen.loginRequested()
                    }
                }

                SettingsRow {
                    objectName: "signedInRow"
                    visible: screen.authState.signedIn
                    dividerAbove: false
                    title: screen.authState.displayName
                    subtitle: screen.user.email ? screen.user.email : "@" + (screen.user.username || "")
                    leading: Component {
                        UserAvatar {
                            user: screen.user
                            size: 40
                        }
                    }

                    TextButton {
                        objectName: "signOutButton"
                        text: "退出"
                        onClicked: AuthController.signOut()
                    }
                }

                Text {
                    objectName: "authError"
                    width: parent.width
                    visible: screen.authState.hasError
                    leftPadding: 16
                    rightPadding: 16
                    bottomPadding: 12
                    text: screen.authState.error
                    color: Theme.danger
                    font: Theme.bodyMedium
                    wrapMode: Text.Wrap
                }

                SettingsRow {
                    objectName: "cookieRow"
                    visible: screen.authState.signedIn
                    iconName: "cookie_rounded"
                    title: "Pixiv Cookie"
                    subtitle: "服务器加密保存，仅用于代发 Pixiv 请求"
                    tappable: true
                    onClicked: screen.openCookieDialog()

                    AppIcon {
                        name: "chevron_right_rounded"
                        color: Theme.muted
                    }
                }
            }

            SettingsSection {
                objectName: "downloadSection"
                title: "下载与解析"

                SettingsRow {
                    objectName: "cacheModeRow"
                    dividerAbove: false
                    iconName: "storage_rounded"
                    title: "默认缓存模式"
                    subtitle: cacheModePicker.currentIndex >= 0
                              ? SettingsController.cacheModes[cacheModePicker.currentIndex].description : ""

                    CacheModePicker {
                        id: cacheModePicker

                        objectName: "cacheModePicker"
                        currentMode: screen.settings.defaultCacheMode
                    }
                }

                SettingsRow {
                    objectName: "folderRow"
                    iconName: "folder_rounded"
                    title: "多图保存目录"
                    subtitle: screen.settings.hasDownloadDirectory ? screen.settings.downloadDirectory : "每次下载时选择"
                    tappable: true
                    onClicked: SettingsController.pickDownloadDirectory()

                    AppIcon {
                        name: "folder_open_rounded"
                        color: Theme.muted
                    }
                }

                SettingsRow {
                    objectName: "skipExistingRow"
                    iconName: "check_circle_rounded"
                    title: "跳过已保存的相同图片"
                    subtitle: "目录中已有内容相同的同名图片时不再另存一份"
                    tappable: true
                    onClicked: SettingsController.setSkipExisting(!screen.settings.skipExisting)

                    AppSwitch {
                        objectName: "skipExistingSwitch"
                        checked: screen.settings.skipExisting
                        onToggled: {
                            SettingsController.setSkipExisting(checked)
                            // The stored choice is what the switch shows, whoever changes it.
                            checked = Qt.binding(() => screen.settings.skipExisting)
                        }
                    }
                }

                SettingsRow {
                    objectName: "metadataRow"
                    iconName: "info_rounded"
                    title: "同时保存作品信息"
                    subtitle: "在图片旁写入 PID.json：标题、作者、标签、简介、日期与各页文件"
                    tappable: true
                    onClicked: SettingsController.setSaveMetadata(!screen.settings.saveMetadata)

                    AppSwitch {
                        objectName: "metadataSwitch"
                        checked: screen.settings.saveMetadata
                        onToggled: {
                            SettingsController.setSaveMetadata(checked)
                            // The stored choice is what the switch shows, whoever changes it.
                            checked = Qt.binding(() => screen.settings.saveMetadata)
                        }
                    }
                }
            }

            SettingsSection {
                objectName: "aboutSection"
                title: "关于"

                SettingsRow {
                    objectName: "versionRow"
                    dividerAbove: false
                    iconName: "info_rounded"
                    title: "VeltoPID"
                    subtitle: "版本 " + screen.currentVersion + " · " + screen.configSourceText
                    toolTip: screen.config.documentUrl || ""
                }

                SettingsRow {
                    objectName: "updateRow"
                    iconName: "mobile_arrow_down_rounded"
                    title: "检测更新"
                    subtitle: screen.updateConfigured ? "远程版本 " + screen.platformUpdate.version : "暂未配置当前平台更新"
                    tappable: true
                    onClicked: screen.checkForUpdate()

                    AppIcon {
                        name: "refresh_rounded"
                        color: Theme.muted
                    }
                }

                SettingsRow {
                    objectName: "privacyRow"
                    iconName: "privacy_tip_rounded"
                    title: "隐私说明"
                    subtitle: "登录令牌存入系统安全存储；Pixiv Cookie 不写入本地文件或日志。"
                }
            }
        }
    }
}
