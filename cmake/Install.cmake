# What `cmake --install` and the Debian package put in place.
include(GNUInstallDirs)

# The man page and the completion scripts come from the binary itself, so they never drift
# from the options it really has.
set(_gen ${PROJECT_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${_gen}/plumeter.1 ${_gen}/plumeter.bash ${_gen}/_plumeter
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_gen}
  COMMAND $<TARGET_FILE:plumeter> --help-man > ${_gen}/plumeter.1
  COMMAND $<TARGET_FILE:plumeter> --completion-script-bash > ${_gen}/plumeter.bash
  COMMAND $<TARGET_FILE:plumeter> --completion-script-zsh > ${_gen}/_plumeter
  DEPENDS plumeter
  COMMENT "Generating the man page and shell completions")
add_custom_target(plumeter_docs ALL DEPENDS ${_gen}/plumeter.1 ${_gen}/plumeter.bash ${_gen}/_plumeter)

install(TARGETS plumeter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_gen}/plumeter.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_gen}/plumeter.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME plumeter)
install(FILES ${_gen}/_plumeter DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/plumeter.service DESTINATION lib/systemd/system)
# The configuration sits at the daemon's default path whatever the prefix.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/plumeter.yaml DESTINATION /etc/velk-exporter)
install(FILES ${PROJECT_SOURCE_DIR}/alerts/fluentd.rules.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/plumeter/alerts)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plumeter)
set(CPACK_PACKAGE_VERSION ${PLUMETER_VERSION})
set(CPACK_PACKAGE_CONTACT "plumeter maintainers <plumeter@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Prometheus metrics for a Fluentd monitor agent and CPU usage")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The daemon loads libssl itself at its first https fetch, where dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3 (>= 3.0.0)")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)
include(CPack)
