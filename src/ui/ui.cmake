# QML files and C++ sources of this folder. QML files are listed relative to src/ and appended to
# VELTOPID_QML_FILES; QML singletons also go into VELTOPID_QML_SINGLETONS. C++ sources are added
# by appending them (paths relative to src/) to VELTOPID_EXTRA_SOURCES.
list(APPEND VELTOPID_QML_FILES
  ui/AppIcon.qml
  ui/ButtonContent.qml
  ui/AppDialog.qml
  ui/Chip.qml
  ui/CircularProgress.qml
  ui/DialogActions.qml
  ui/Divider.qml
  ui/FilledButton.qml
  ui/IconButton.qml
  ui/InkLayer.qml
  ui/AppTextField.qml
  ui/AppSwitch.qml
  ui/AppToolTip.qml
  ui/LinearProgress.qml
  ui/Notice.qml
  ui/NoticeHost.qml
  ui/Notices.qml
  ui/OutlinedButton.qml
  ui/TextButton.qml
)
list(APPEND VELTOPID_QML_SINGLETONS ui/Notices.qml)
list(APPEND VELTOPID_EXTRA_SOURCES
  ui/theme.cpp ui/theme.h
  ui/icon_image_provider.cpp ui/icon_image_provider.h
)

if(TARGET veltopid_window)
  # The generated QML type registrations include theme.h by its bare name.
  target_include_directories(veltopid_window PRIVATE ${CMAKE_CURRENT_LIST_DIR})

  # Interface icons and the app mark, at qrc:/assets/... for QML and the icon provider.
  file(GLOB veltopid_icon_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/icons/*.svg)
  qt_add_resources(veltopid_window "veltopid_assets"
    PREFIX "/"
    BASE ${CMAKE_SOURCE_DIR}
    FILES ${veltopid_icon_files} ${CMAKE_SOURCE_DIR}/assets/icon/velto_pid.png)
endif()
