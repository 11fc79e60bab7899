# QML files and C++ sources of this folder. QML files are listed relative to src/ and appended to
# VELTOPID_QML_FILES; QML singletons also go into VELTOPID_QML_SINGLETONS. C++ sources are added
# by appending them (paths relative to src/) to VELTOPID_EXTRA_SOURCES.
list(APPEND VELTOPID_QML_FILES
  features/auth/LoginScreen.qml features/auth/PulsingLogo.qml features/auth/LogoRings.qml
  features/auth/CheckTile.qml features/auth/UserAvatar.qml)
list(APPEND VELTOPID_EXTRA_SOURCES
  features/auth/avatars.cpp features/auth/avatars.h
  core/network/image_network_factory.cpp core/network/image_network_factory.h)
