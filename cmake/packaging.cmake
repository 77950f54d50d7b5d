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
          --output=${ZB_MAN_PAGE} $<TARGET_FILE:zolt-borva-wm>
  COMMAND ${ZB_GZIP} -9nf ${ZB_MAN_PAGE}
  DEPENDS zolt-borva-wm
  COMMENT "Making the manual page"
  VERBATIM)
add_custom_target(manpage ALL DEPENDS ${ZB_MAN_PAGE}.gz)

# Two parts, one package each: the console (the program, its manual, the
# font's licence) and the window (its module, the menu entry and the icons),
# so a machine without a display installs the console alone.
install(DIRECTORY ${ZB_ICON_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT window)
install(FILES ${ZB_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT console)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${ZB_PACKAGE_DOCDIR} COMPONENT console)
install(FILES ${PROJECT_SOURCE_DIR}/third_party/fonts/OFL.txt DESTINATION ${ZB_PACKAGE_DOCDIR}
        RENAME TitilliumWeb-OFL.txt COMPONENT console)

# The program and the tests are defined after this file is read.
function(zb_packaging_targets)
  install(TARGETS zolt-borva-wm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT console)
  # Where the program looks for its window, relative to its own folder
  # (src/shell/window_module.h): bin/../lib/zolt-borva-wm.
  install(TARGETS zolt-borva-wm-window LIBRARY DESTINATION lib/zolt-borva-wm COMPONENT window)
  if(TARGET package_test)
    add_dependencies(package_test icons manpage)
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
set(CPACK_PACKAGE_DESCRIPTION "Imports WAV files as wavetables into a local library of three lists \
of ten, draws their pictures and name buttons, writes them into the ZOLT Borva plugin's folder on \
an Akai MPC over USB or SSH, reads them back, and installs or updates the plugin itself.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZOLT Borva Wavetable Manager developers" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL console window)
set(CPACK_COMPONENT_WINDOW_DEPENDS console)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME ${ZB_APP_NAME})
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ${ZB_APP_NAME}-window)
set(CPACK_COMPONENT_CONSOLE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION} This package holds the console commands.")
set(CPACK_COMPONENT_WINDOW_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION} This package holds the desktop window \
(GTK and WebKitGTK) and its menu entry.")
set(CPACK_ZB_LAZY_PROBE ${PROJECT_BINARY_DIR}/packaging/lazy_depends_probe)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/lazy_depends.cmake)
include(CPack)
