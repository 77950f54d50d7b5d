# SPDX-License-Identifier: GPL-3.0-or-later
# Installing like a Linux desktop program (freedesktop.org layout) and the
# Debian package. Everything the install puts beside the program is made at
# build time: the icons by tools/make_icons with the picture renderer, the
# manual page by help2man from --help.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()
include(GNUInstallDirs)

set(ZB_APP_NAME zolt-borva-wm)
set(ZB_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${ZB_APP_NAME})

# Icons: PNGs of every usual size and an SVG, as an icon theme tree.
add_executable(make_icons ${PROJECT_SOURCE_DIR}/tools/make_icons.cpp)
# A build tool: it draws with cairo itself, so it links it.
target_link_libraries(make_icons PRIVATE zbcore PkgConfig::ZB_CAIRO)
set(ZB_ICON_DIR ${PROJECT_BINARY_DIR}/icons)
set(ZB_ICON_STAMP ${ZB_ICON_DIR}/.made)
add_custom_command(
  OUTPUT ${ZB_ICON_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZB_ICON_DIR}/hicolor
  COMMAND make_icons ${ZB_ICON_DIR} ${ZB_APP_NAME}
  COMMAND ${CMAKE_COMMAND} -E touch ${ZB_ICON_STAMP}
  DEPENDS make_icons
  COMMENT "Drawing the program's icons"
  VERBATIM)
add_custom_target(icons ALL DEPENDS ${ZB_ICON_STAMP})

# The manual page, from --help; a library folder of its own so the build
# never touches the user's.
find_program(ZB_HELP2MAN help2man REQUIRED)
find_program(ZB_GZIP gzip REQUIRED)
set(ZB_MAN_PAGE ${PROJECT_BINARY_DIR}/man/${ZB_APP_NAME}.1)
add_custom_command(
  OUTPUT ${ZB_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -E env ZOLT_BORVA_WM_DIR=${PROJECT_BINARY_DIR}/man/library
          ${ZB_HELP2MAN} --no-info --no-discard-stderr --section=1
          --name=${CMAKE_PROJECT_DESCRIPTION} --version-string=${PROJECT_VERSION}
          --include=${PROJECT_SOURCE_DIR}/packaging/${ZB_APP_NAME}.h2m
          --output=${ZB_MAN_PAGE} $<TARGET_FILE:zolt-borva-wm>
  COMMAND ${ZB_GZIP} -9nf ${ZB_MAN_PAGE}
  DEPENDS zolt-borva-wm ${PROJECT_SOURCE_DIR}/packaging/${ZB_APP_NAME}.h2m
  COMMENT "Making the manual page"
  VERBATIM)
add_custom_target(manpage ALL DEPENDS ${ZB_MAN_PAGE}.gz)

# Two parts, one package each: the console (the program, its manual, the
# font's licence) and the window (its module, the menu entry and the icons),
# so a machine without a display installs the console alone.
install(DIRECTORY ${ZB_ICON_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT window)
install(FILES ${ZB_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT console)
install(FILES ${PROJECT_SOURCE_DIR}/docs/USER.md DESTINATION ${ZB_PACKAGE_DOCDIR} RENAME README.md
        COMPONENT console)
install(FILES ${PROJECT_SOURCE_DIR}/third_party/fonts/OFL.txt DESTINATION ${ZB_PACKAGE_DOCDIR}
        RENAME TitilliumWeb-OFL.txt COMPONENT console)
# bash-completion loads a command's completion from a file named after it.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/zolt-borva-wm.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zolt-borva-wm COMPONENT console)

# The program and the tests are defined after this file is read.
function(zb_packaging_targets)
  install(TARGETS zolt-borva-wm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT console)
  # Where the program looks for its window, relative to its own folder
  # (src/shell/window_module.h): bin/../lib/zolt-borva-wm.
  install(TARGETS zolt-borva-wm-window LIBRARY DESTINATION lib/zolt-borva-wm COMPONENT window)
  if(TARGET package_test)
    add_dependencies(package_test icons manpage changelog)
    target_compile_definitions(package_test PRIVATE ZB_APPSTREAM_ID="${ZB_APPSTREAM_ID}"
                               ZB_SCREENSHOTS_URL="${ZB_SCREENSHOTS_URL}" ZB_HARDENED=$<BOOL:${ZB_HARDENING}>)
  endif()
  # packaging/lazy_depends.cmake asks dpkg-shlibdeps about this probe.
  get_property(lazy GLOBAL PROPERTY ZB_LAZY_LINKED)
  add_executable(lazy_depends_probe ${PROJECT_SOURCE_DIR}/packaging/lazy_depends_probe.cpp)
  target_include_directories(lazy_depends_probe PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(lazy_depends_probe PRIVATE ${lazy})
  set_target_properties(lazy_depends_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL zb_packaging_targets)

# The menu entry names the program by its full installed path.
install(CODE "
  set(ZB_DESKTOP_IN \"${PROJECT_SOURCE_DIR}/packaging/${ZB_APP_NAME}.desktop.in\")
  set(ZB_APP_NAME ${ZB_APP_NAME})
  set(ZB_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(ZB_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  include(\"${PROJECT_SOURCE_DIR}/packaging/desktop_entry.cmake\")" COMPONENT window)

# What a distribution asks of a package: who made it and where it lives, its
# licences in Debian's machine-readable form and a changelog, in the doc
# folder of each package; and the AppStream metainfo software centres list.
set(ZB_MAINTAINER "ZOLT Borva Wavetable Manager developers <zolt-borva-wm@users.noreply.invalid>"
    CACHE STRING "The packages' Maintainer: a name and an e-mail address")
set(ZB_PROJECT_URL "https://zolt-borva.example/wavetable-manager/"
    CACHE STRING "The project's home page, ending in /")
set(ZB_SCREENSHOTS_URL "${ZB_PROJECT_URL}docs/images/"
    CACHE STRING "Where the README's pictures (docs/images) are published, ending in /")
set(ZB_APPSTREAM_ID "example.zolt_borva.wavetable_manager"
    CACHE STRING "The AppStream id: the project's domain reversed, then the program")
set(ZB_RELEASE_DATE 2026-12-16)

file(READ ${PROJECT_SOURCE_DIR}/third_party/fonts/OFL.txt ZB_OFL_TEXT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/third_party/fonts/OFL.txt)
string(STRIP "${ZB_OFL_TEXT}" ZB_OFL_TEXT)
string(REGEX REPLACE "[ \t\r]+\n" "\n" ZB_OFL_TEXT "${ZB_OFL_TEXT}")
# Continuation lines of a field: one blank first, a blank line as " .".
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" ZB_OFL_TEXT "${ZB_OFL_TEXT}")
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" ZB_OFL_TEXT "${ZB_OFL_TEXT}")
string(REPLACE "\n" "\n " ZB_OFL_TEXT " ${ZB_OFL_TEXT}")
set(ZB_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${ZB_PACKAGING_DIR}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${ZB_PACKAGING_DIR}/changelog @ONLY)
set(ZB_METAINFO ${ZB_PACKAGING_DIR}/${ZB_APPSTREAM_ID}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/packaging/${ZB_APP_NAME}.metainfo.xml.in ${ZB_METAINFO} @ONLY)
add_custom_command(
  OUTPUT ${ZB_PACKAGING_DIR}/changelog.gz
  COMMAND ${ZB_GZIP} -9nkf ${ZB_PACKAGING_DIR}/changelog
  DEPENDS ${ZB_PACKAGING_DIR}/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${ZB_PACKAGING_DIR}/changelog.gz)
foreach(component console window)
  set(docdir ${ZB_PACKAGE_DOCDIR})
  if(component STREQUAL "window")
    set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${ZB_APP_NAME}-window)
  endif()
  install(FILES ${ZB_PACKAGING_DIR}/copyright ${ZB_PACKAGING_DIR}/changelog.gz DESTINATION ${docdir}
          COMPONENT ${component})
endforeach()
install(FILES ${ZB_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)
# The type of .wt files, which shared-mime-info lacks, for the menu entry's
# MimeType (Debian's shared-mime-info updates its database by trigger).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${ZB_APP_NAME}-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME ${ZB_APP_NAME}.xml COMPONENT window)

# The Debian packages, one per part: cpack -G DEB in the build folder
# (scripts/package). dpkg-shlibdeps computes the run-time dependencies from
# the libraries each part links, and from those the program opens when
# first needed (packaging/lazy_depends.cmake); ca-certificates is what it
# cannot see (HTTPS downloads), and the window's package depends on the
# console's of the same version.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZB_APP_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_DESCRIPTION}")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION "Imports WAV files as wavetables into a local library of three lists of ten,
draws their pictures and name buttons, writes them into the ZOLT Borva
plugin's folder on an Akai MPC over USB or SSH, reads them back, and installs
or updates the plugin itself.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZB_PROJECT_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL console window)
set(CPACK_COMPONENT_WINDOW_DEPENDS console)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME ${ZB_APP_NAME})
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "ca-certificates")
# The window's dependencies come from dpkg-shlibdeps too, but asked by
# packaging/lazy_depends.cmake: left to cpack, a module below /usr/lib would
# bring an ldconfig call into the package's scripts, for a file that is no
# shared library of the system.
set(CPACK_DEBIAN_WINDOW_PACKAGE_SHLIBDEPS OFF)
set(CPACK_ZB_WINDOW_MODULE ${PROJECT_BINARY_DIR}/zolt-borva-wm-window.so)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ${ZB_APP_NAME}-window)
set(CPACK_COMPONENT_CONSOLE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}

This package holds the program and its console commands; the window is in
zolt-borva-wm-window.")
set(CPACK_COMPONENT_WINDOW_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}

This package holds the desktop window (GTK and WebKitGTK), its menu entry,
its icons and its AppStream metainfo.")
set(CPACK_ZB_LAZY_PROBE ${PROJECT_BINARY_DIR}/packaging/lazy_depends_probe)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/lazy_depends.cmake)
include(CPack)
