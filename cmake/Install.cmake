# What `cmake --install` and the Debian package put in place.
include(GNUInstallDirs)

# The man page and the completion scripts come from the binary itself, so they never drift
# from the options it really has. Compressed files use gzip -n, so that no name or time stamp
# makes two builds differ.
set(_gen ${PROJECT_BINARY_DIR}/generated)
include(cmake/Package.cmake)
add_custom_command(
  OUTPUT ${_gen}/plumeter.1.gz ${_gen}/plumeter.bash ${_gen}/_plumeter
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_gen}
  COMMAND $<TARGET_FILE:plumeter> --help-man > ${_gen}/plumeter.1
  COMMAND gzip -9nf ${_gen}/plumeter.1
  COMMAND $<TARGET_FILE:plumeter> --completion-script-bash > ${_gen}/plumeter.bash
  COMMAND $<TARGET_FILE:plumeter> --completion-script-zsh > ${_gen}/_plumeter
  DEPENDS plumeter
  COMMENT "Generating the man page and shell completions")
set(_check ${PROJECT_SOURCE_DIR}/packaging/check-config)
add_custom_command(
  OUTPUT ${_gen}/changelog.Debian.gz ${_gen}/plumeter-check-config.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_gen}
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${_gen}/changelog.Debian.gz
  COMMAND gzip -9nc ${_check}/plumeter-check-config.1 > ${_gen}/plumeter-check-config.1.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog ${_check}/plumeter-check-config.1)
add_custom_target(plumeter_docs ALL
  DEPENDS ${_gen}/plumeter.1.gz ${_gen}/plumeter.bash ${_gen}/_plumeter ${_gen}/changelog.Debian.gz
          ${_gen}/plumeter-check-config.1.gz)

install(TARGETS plumeter plumeter-check-config RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_gen}/plumeter.1.gz ${_gen}/plumeter-check-config.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_gen}/plumeter.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME plumeter)
install(FILES ${_check}/plumeter-check-config.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME plumeter-check-config)
install(FILES ${_gen}/_plumeter ${_check}/_plumeter-check-config
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/plumeter.service DESTINATION lib/systemd/system)
# The configuration and the service's settings sit where the daemon and the unit look,
# whatever the prefix.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/plumeter.yaml DESTINATION /etc/velk-exporter)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/plumeter.default DESTINATION /etc/default
        RENAME plumeter)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${_gen}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The alert rules and the Grafana dashboard; the rules' promtool tests in tests/ beside them,
# where their rule_files (../fluentd.rules.yml) find the rules.
install(FILES ${PROJECT_SOURCE_DIR}/alerts/fluentd.rules.yml
              ${PROJECT_SOURCE_DIR}/alerts/fluentd-extended.rules.yml
              ${PROJECT_SOURCE_DIR}/dashboards/plumeter.json
              ${PROJECT_SOURCE_DIR}/packaging/web-config.yml
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/alerts/tests/fluentd.rules.test.yml
              ${PROJECT_SOURCE_DIR}/alerts/tests/fluentd-extended.rules.test.yml
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/tests)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME plumeter)
