# QML files and C++ sources of this folder. QML files are listed relative to src/ and appended to
# VELTOPID_QML_FILES; QML singletons also go into VELTOPID_QML_SINGLETONS. C++ sources are added
# by appending them (paths relative to src/) to VELTOPID_EXTRA_SOURCES.
list(APPEND VELTOPID_QML_FILES
  features/settings/CacheModePicker.qml
  features/settings/CookieDialog.qml
  features/settings/SettingsRow.qml
  features/settings/SettingsScreen.qml
  features/settings/SettingsSection.qml
  features/settings/StartupUpdateCheck.qml
  features/settings/UpdateDialog.qml
  features/settings/VersionCard.qml
)
list(APPEND VELTOPID_EXTRA_SOURCES
  features/settings/cookie_binding.cpp features/settings/cookie_binding.h
  features/settings/update_check.cpp features/settings/update_check.h
)
