# QML files and C++ sources of this folder. QML files are listed relative to src/ and appended to
# VELTOPID_QML_FILES; QML singletons also go into VELTOPID_QML_SINGLETONS. C++ sources are added
# by appending them (paths relative to src/) to VELTOPID_EXTRA_SOURCES.
list(APPEND VELTOPID_QML_FILES
  features/shell/AppMark.qml
  features/shell/AppShell.qml
  features/shell/Brand.qml
  features/shell/DrawerPanel.qml
  features/shell/MenuButton.qml
  features/shell/NarrowLayout.qml
  features/shell/NavTile.qml
  features/shell/SectionStack.qml
  features/shell/SidePanel.qml
  features/shell/TopBar.qml
  features/shell/TopNavTab.qml
  features/shell/UserCenterButton.qml
)
