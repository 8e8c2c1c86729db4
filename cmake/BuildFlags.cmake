# Hardening and reproducibility of the optimised build, the one the Debian package is made
# from (scripts/package.sh packs the test build, so both get the same flags and the package
# costs no second compile). Sanitizer, fuzz and debug builds are left as they are: their
# runtimes and -O0 do not mix with _FORTIFY_SOURCE, and their stack traces should name the
# files where they are.
option(PLUMETER_HARDENING "Compile and link the optimised build with dpkg-buildflags' hardening" ON)
# Source and build paths are recorded under this one absolute prefix, so that two checkouts in
# different folders build the same binary while the log's caller locations stay full paths.
# Empty keeps the real paths.
set(PLUMETER_SOURCE_PREFIX "/usr/src/plumeter-${PROJECT_VERSION}"
    CACHE STRING "Absolute prefix recorded in the binary for the source tree")

if(NOT PLUMETER_SANITIZE AND NOT PLUMETER_BUILD_FUZZ
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  if(PLUMETER_HARDENING)
    find_program(DPKG_BUILDFLAGS dpkg-buildflags)
    if(DPKG_BUILDFLAGS)
      # Hardening as Debian builds its packages (stack protector, _FORTIFY_SOURCE, full RELRO
      # with bind-now; the compiler already makes PIE), without its -g -O2, so the build type
      # keeps deciding optimisation and debug information, and without its path rewriting,
      # which maps the tree to "." (the prefix below replaces it).
      foreach(_kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
          COMMAND ${CMAKE_COMMAND} -E env
                  "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
                  "DEB_CXXFLAGS_MAINT_STRIP=-g -O2" ${DPKG_BUILDFLAGS} --get ${_kind}
          OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(_flags UNIX_COMMAND "${_flags}")
        if(_kind STREQUAL "LDFLAGS")
          add_link_options(${_flags})
        else()
          add_compile_options(${_flags})
        endif()
      endforeach()
    else()
      message(STATUS "dpkg-buildflags not found: building without the hardening flags")
    endif()
  endif()
  if(PLUMETER_SOURCE_PREFIX)
    # The later map wins where both match, so a build folder inside the tree gets its own.
    add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=${PLUMETER_SOURCE_PREFIX}
                        -ffile-prefix-map=${PROJECT_BINARY_DIR}=${PLUMETER_SOURCE_PREFIX}/build)
  endif()
endif()
