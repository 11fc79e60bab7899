# QML files and C++ sources of this folder. QML files are listed relative to src/ and appended to
# VELTOPID_QML_FILES; QML singletons also go into VELTOPID_QML_SINGLETONS. C++ sources are added
# by appending them (paths relative to src/) to VELTOPID_EXTRA_SOURCES.
list(APPEND VELTOPID_QML_FILES
  features/ads/AdBadge.qml
  features/ads/AdCard.qml
  features/ads/AdHeading.qml
  features/ads/DrawerAdSection.qml
)
