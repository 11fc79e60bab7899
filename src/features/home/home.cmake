# QML files and C++ sources of this folder. QML files are listed relative to src/ and appended to
# VELTOPID_QML_FILES; QML singletons also go into VELTOPID_QML_SINGLETONS. C++ sources are added
# by appending them (paths relative to src/) to VELTOPID_EXTRA_SOURCES.
list(APPEND VELTOPID_QML_FILES
  features/home/ArtworkView.qml
  features/home/AuthorView.qml
  features/home/CoverTile.qml
  features/home/AuthImage.qml
  features/home/DownloadBanner.qml
  features/home/HomeEmptyState.qml
  features/home/HomeScreen.qml
  features/home/PageTile.qml
  features/home/SearchPanel.qml
  features/home/StatusBanner.qml
  features/home/TagChips.qml
)
