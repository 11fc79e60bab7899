import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import VeltoPid

// The application's own folder chooser, for desktops that bring no folder dialog of their own: the
// folders inside the one shown, up and into folders, a new folder, and "选择" for the folder shown.
// It answers FolderChooser once, however it closes.
AppDialog {
    id: dialog

    property string startFolder
    property bool answered: false
    property string error: ""
    readonly property alias browser: browser

    function answer(folder) {
        if (answered)
            return
        answered = true
        if (folder.length > 0)
            FolderChooser.acceptPath(folder)
        else
            FolderChooser.reject()
    }

    function show(path) {
        const problem = browser.open(path)
        error = problem
        list.currentIndex = -1
    }

    function openFolder(name) {
        error = browser.enter(name)
        list.currentIndex = -1
    }

    function goUp() {
        error = ""
        browser.goUp()
        list.currentIndex = -1
    }

    function createFolder() {
        const problem = browser.createFolder(newName.text)
        error = problem
        if (problem.length === 0)
            newName.clear()
    }

    objectName: "folderChooserDialog"
    preferredContentWidth: 520
    closePolicy: T.Popup.CloseOnEscape

    onAboutToShow: {
        answered = false
        error = ""
        show(browser.startFolder(startFolder))
    }
    onOpened: list.forceActiveFocus()
    onClosed: answer("")

    Column {
        spacing: 10

        FolderBrowser {
            id: browser
        }

        Row {
            width: parent.width
            spacing: 4

            IconButton {
                objectName: "folderUp"
                anchors.verticalCenter: parent.verticalCenter
                iconName: "arrow_back_rounded"
                iconSize: 20
                rotation: 90
                toolTip: "上一级"
                enabled: browser.canGoUp
                onClicked: dialog.goUp()
            }

            Text {
                objectName: "folderPath"
                width: parent.width - 40
                anchors.verticalCenter: parent.verticalCenter
                text: browser.folder
                color: Theme.white
                font: Theme.bodyMedium
                elide: Text.ElideMiddle
            }
        }

        Rectangle {
            width: parent.width
            height: Math.max(120, Math.min(300, (dialog.parent ? dialog.parent.height : 600) - 330))
            radius: 10
            color: "transparent"
            border.width: 1
            border.color: Theme.line

            ListView {
                id: list

                objectName: "folderList"
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                model: browser.folders
                currentIndex: -1
                keyNavigationEnabled: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                Keys.onReturnPressed: {
                    if (currentIndex >= 0)
                        dialog.openFolder(browser.folders[currentIndex])
                }
                Keys.onEnterPressed: {
                    if (currentIndex >= 0)
                        dialog.openFolder(browser.folders[currentIndex])
                }
                Keys.onBackPressed: dialog.goUp()
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Backspace) {
                        dialog.goUp()
                        event.accepted = true
                    }
                }

                delegate: T.ItemDelegate {
                    id: entry

                    required property string modelData
                    required property int index

                    objectName: "folderEntry_" + modelData
                    width: ListView.view.width
                    height: 40
                    hoverEnabled: true
                    onClicked: dialog.openFolder(modelData)
                    Accessible.name: modelData

                    background: Rectangle {
                        color: entry.ListView.isCurrentItem || entry.hovered ? Theme.hover : "transparent"
                    }

                    contentItem: Row {
                        leftPadding: 12
                        spacing: 10

                        AppIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "folder_rounded"
                            size: 20
                            color: Theme.muted
                        }

                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: entry.width - 60
                            text: entry.modelData
                            color: Theme.white
                            font: Theme.bodyMedium
                            elide: Text.ElideRight
                        }
                    }
                }

                Text {
                    objectName: "folderEmpty"
                    anchors.centerIn: parent
                    visible: list.count === 0
                    text: "此目录下没有子目录"
                    color: Theme.muted
                    font: Theme.bodyMedium
                }
            }
        }

        Row {
            width: parent.width
            spacing: 8

            TextField {
                id: newName

                objectName: "newFolderName"
                width: parent.width - newButton.width - 8
                placeholderText: "新建文件夹名称"
                placeholderTextColor: Theme.hint
                color: Theme.white
                font: Theme.bodyMedium
                selectByMouse: true
                onAccepted: dialog.createFolder()
                onTextEdited: dialog.error = ""

                background: Rectangle {
                    radius: 8
                    color: "transparent"
                    border.width: 1
                    border.color: newName.activeFocus ? Theme.lineStrong : Theme.line
                }
            }

            TextButton {
                id: newButton

                objectName: "newFolderButton"
                anchors.verticalCenter: parent.verticalCenter
                text: "新建"
                enabled: newName.text.trim().length > 0
                onClicked: dialog.createFolder()
            }
        }

        Text {
            objectName: "folderError"
            width: parent.width
            visible: dialog.error.length > 0 || browser.truncated
            text: dialog.error.length > 0 ? dialog.error : "目录过多，仅显示前 " + browser.folders.length + " 个"
            color: dialog.error.length > 0 ? Theme.danger : Theme.muted
            font: Theme.bodySmall
            wrapMode: Text.Wrap
        }
    }

    footer: DialogActions {
        TextButton {
            objectName: "folderCancel"
            text: "取消"
            onClicked: dialog.close()
        }

        FilledButton {
            objectName: "folderAccept"
            text: "选择"
            enabled: browser.folder.length > 0
            onClicked: {
                dialog.answer(browser.folder)
                dialog.close()
            }
        }
    }
}
