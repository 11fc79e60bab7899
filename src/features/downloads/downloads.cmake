# QML files and C++ sources of this folder. QML files are listed relative to src/ and appended to
# VELTOPID_QML_FILES; C++ sources are added by appending them (paths relative to src/) to
# VELTOPID_EXTRA_SOURCES.
list(APPEND VELTOPID_QML_FILES
  features/downloads/FolderChooserDialog.qml
)
list(APPEND VELTOPID_EXTRA_SOURCES
  features/downloads/folder_browser.cpp features/downloads/folder_browser.h
)
