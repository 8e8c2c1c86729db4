# The Debian package (cpack in the build folder; scripts/package.sh builds, lints, installs and
# removes it).
set(PLUMETER_MAINTAINER "plumeter maintainers <maintainers@plumeter.example>"
    CACHE STRING "Maintainer of the Debian package, as name <address>")
set(PLUMETER_DEB_REVISION "${_changelog_revision}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plumeter)
set(CPACK_PACKAGE_VERSION ${PLUMETER_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PLUMETER_DEB_REVISION})
set(CPACK_PACKAGE_CONTACT "${PLUMETER_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Prometheus metrics for a Fluentd monitor agent and CPU usage")
set(CPACK_PACKAGE_DESCRIPTION
    "plumeter is a small daemon that serves Prometheus metrics about the Fluentd
running beside it. On every scrape it reads the plugin list of Fluentd's
monitor agent and the kernel's /proc/stat, and reports each output and filter
plugin's retry count and buffer queue, and the busy share of each CPU.
.
It runs as a hardened systemd service with a dynamic user, logs to a file it
rotates or to the journal, and ships example Prometheus alerting rules.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# https fetches check certificates against the system's roots.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/conffiles ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/prerm ${PROJECT_SOURCE_DIR}/packaging/postrm)
# Scripts 0755, conffiles 0644, whatever the checkout's modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
