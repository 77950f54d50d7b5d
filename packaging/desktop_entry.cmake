# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the menu entry when installing, once the program's final path is
# known (the prefix of cmake --install, or the package's /usr).
# In: ZB_DESKTOP_IN (the template), ZB_APP_NAME, ZB_BINDIR, ZB_DATADIR.
set(exe "${CMAKE_INSTALL_PREFIX}/${ZB_BINDIR}/${ZB_APP_NAME}")
# Exec quotes the path: inside the quotes \ " ` $ take a backslash, then
# the file's string rules double each backslash; a field code needs %%.
string(REPLACE "\\" "\\\\\\\\" exe "${exe}")
foreach(ch "\"" "`" "$")
  string(REPLACE "${ch}" "\\\\${ch}" exe "${exe}")
endforeach()
string(REPLACE "%" "%%" exe "${exe}")
set(ZB_INSTALLED_EXE "${exe}")

set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${ZB_DATADIR}/applications/${ZB_APP_NAME}.desktop")
message(STATUS "Installing: ${dest}")
file(READ "${ZB_DESKTOP_IN}" template)
file(CONFIGURE OUTPUT "${dest}" CONTENT "${template}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dest}")
