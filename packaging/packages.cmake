# Debian packages through CPack: `veltopid` (window and command line) and `veltopid-server` (the service).
# scripts/package configures a release tree with the prefix /usr and runs cpack on it.

option(VELTOPID_DEBIAN_DOCS "Install the copyright and changelog files Debian packages carry" OFF)

if(VELTOPID_DEBIAN_DOCS)
  find_program(GZIP_EXECUTABLE gzip REQUIRED)
  # -n keeps the name and time out of the archive, so that rebuilding gives the same bytes.
  configure_file(debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
  execute_process(
    COMMAND ${GZIP_EXECUTABLE} -9nc ${CMAKE_CURRENT_BINARY_DIR}/changelog
    OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
  set(components app server)
  set(packages veltopid veltopid-server)
  foreach(component package IN ZIP_LISTS components packages)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  endforeach()
  # Files below /etc are the administrator's once installed: dpkg keeps their changes on upgrade.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/server-control/conffiles
    "${CMAKE_INSTALL_FULL_SYSCONFDIR}/veltopid/server.json\n")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltopid)
set(CPACK_PACKAGE_VENDOR VeltoACG)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "VeltoACG <packages@veltoacg.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL app server)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELTOPID_BUILD_NUMBER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VELTOPID_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_APP_PACKAGE_NAME veltopid)
set(CPACK_DEBIAN_APP_PACKAGE_SECTION graphics)
# CPack indents the lines of the long description itself.
set(CPACK_DEBIAN_APP_DESCRIPTION "Pixiv artwork resolver and original image saver
VeltoPID looks up a Pixiv artwork by its ID or link through the VeltoPID
service, shows its title, author, tags and pages, and saves the original
images into a folder of your choice. It contains the window (veltopid) and
the command-line front end (veltopid-cli).")
# dpkg-shlibdeps finds the linked libraries; these are loaded at run time: the QML modules and the
# platform plug-ins of the window, the keyring behind the Secret Service, the Chinese interface font,
# and xdg-utils, through which quick login asks the desktop for link handlers and the command line
# opens links. The window asks Qt's platform theme whether the desktop has a folder dialog of its own,
# which is Qt's private interface: hence the exact Qt it was built with. tests/packaging/check_qml_modules.sh checks the QML modules.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS "qml6-module-qtquick, qml6-module-qtquick-controls, \
qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, \
qml6-module-qtquick-dialogs, qml6-module-qtqml-workerscript, qml6-module-qtquick-shapes, \
qml6-module-qt5compat-graphicaleffects, qml6-module-qtqml-models, qml6-module-qtqml, \
qt6-qpa-plugins, libqt6svg6, qt6-image-formats-plugins, gnome-keyring | keepassxc, fonts-noto-cjk, xdg-utils, \
qt6-base-abi (= ${Qt6_VERSION})")
# The desktop's own folder dialog: GTK desktops through the GTK theme, others through the portal.
# Without either the window shows a folder chooser of its own.
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "qt6-wayland, qt6-gtk-platformtheme | qt6-xdgdesktopportal-platformtheme")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME veltopid-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION web)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "VeltoPID reference service
The web service the VeltoPID desktop application talks to: accounts with
password and quick login, artwork resolving with a local catalogue, the
resolve history and the Pixiv cookie binding, over HTTP with JSON. It comes
with a systemd unit that runs it sandboxed under a user of its own, with its
data in /var/lib/veltopid-server.")
# The maintainer scripts take the name dpkg gives them; the copies keep their mode.
set(server_control)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/server-control)
foreach(script postinst prerm postrm)
  file(COPY_FILE ${CMAKE_CURRENT_SOURCE_DIR}/debian/server-${script} ${CMAKE_CURRENT_BINARY_DIR}/server-control/${script})
  file(CHMOD ${CMAKE_CURRENT_BINARY_DIR}/server-control/${script}
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND server_control ${CMAKE_CURRENT_BINARY_DIR}/server-control/${script})
endforeach()
if(VELTOPID_DEBIAN_DOCS)
  list(APPEND server_control ${CMAKE_CURRENT_BINARY_DIR}/server-control/conffiles)
endif()
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA "${server_control}")

include(CPack)
