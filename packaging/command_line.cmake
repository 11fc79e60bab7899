# Manual pages of the three programs, made from their --help and --version by help2man once they are
# built, and the bash completion of veltopid-cli. Installed with each program's component.

find_program(HELP2MAN_EXECUTABLE help2man)
find_program(GZIP_EXECUTABLE gzip)

install(FILES veltopid-cli.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME veltopid-cli COMPONENT app)

if(NOT HELP2MAN_EXECUTABLE OR NOT GZIP_EXECUTABLE)
  message(WARNING "help2man or gzip not found: no manual pages (scripts/bootstrap installs them)")
  return()
endif()

# veltopid_man_page(TARGET NAME DESCRIPTION): NAME.1.gz in the build tree, made from TARGET's output.
function(veltopid_man_page target name description)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.1)
  # Run under the sanitizer builds too, whose leak report at exit would fail the page. Debian packages
  # carry manual pages compressed, without a name or time in the archive.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
      ${HELP2MAN_EXECUTABLE} --no-info --section=1 --name=${description} --output=${page}
      $<TARGET_FILE:${target}>
    COMMAND ${GZIP_EXECUTABLE} -9nf ${page}
    DEPENDS ${target}
    COMMENT "Manual page of ${name}"
    VERBATIM)
  set(${name}_man_page ${page}.gz PARENT_SCOPE)
endfunction()

veltopid_man_page(veltopid veltopid "look up a Pixiv artwork and save its original images")
veltopid_man_page(veltopid-cli veltopid-cli "the VeltoPID client from a terminal")
veltopid_man_page(veltopid-server veltopid-server "the service the VeltoPID application talks to")

add_custom_target(veltopid-app-man-pages ALL DEPENDS ${veltopid_man_page} ${veltopid-cli_man_page})
add_custom_target(veltopid-server-man-page ALL DEPENDS ${veltopid-server_man_page})
install(FILES ${veltopid_man_page} ${veltopid-cli_man_page}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT app)
install(FILES ${veltopid-server_man_page}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
