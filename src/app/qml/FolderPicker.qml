import QtQuick
import QtQuick.Dialogs
import VeltoPid

// The native folder dialog behind FolderChooser: a download without a usable default folder asks here.
FolderDialog {
    onAccepted: FolderChooser.accept(selectedFolder)
    onRejected: FolderChooser.reject()
}
