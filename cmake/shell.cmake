# The window shell: GTK 3 and WebKitGTK 4.1 (Debian's libgtk-3-dev and
# libwebkit2gtk-4.1-dev), and the page compiled into the program. Only the
# two executables and the window tests link it, so the other tests, the
# fuzzers and the sanitizer builds never load GTK.
#
# This file also serves as the script that turns the page into a source
# file (cmake -DZB_EMBED_IN=... -DZB_EMBED_OUT=... -P shell.cmake).
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${ZB_EMBED_IN}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 16 row)
  string(REGEX REPLACE "(${row})" "\\1\n" bytes "${bytes}")
  file(WRITE "${ZB_EMBED_OUT}.tmp"
    "// Made at build time from src/frontend/index.html.\n"
    "#include \"shell/gtk/page.h\"\n\n"
    "namespace zb {\n\n"
    "namespace {\n"
    "constexpr unsigned char pageBytes[] = {\n${bytes}\n};\n"
    "}  // namespace\n\n"
    "std::string_view pageHtml() { return {reinterpret_cast<const char*>(pageBytes), sizeof pageBytes}; }\n\n"
    "}  // namespace zb\n")
  file(RENAME "${ZB_EMBED_OUT}.tmp" "${ZB_EMBED_OUT}")
  return()
endif()

pkg_check_modules(ZB_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

set(ZB_PAGE_FILE ${PROJECT_SOURCE_DIR}/src/frontend/index.html)
set(ZB_PAGE_SOURCE ${PROJECT_BINARY_DIR}/generated/page_data.cpp)
add_custom_command(
  OUTPUT ${ZB_PAGE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DZB_EMBED_IN=${ZB_PAGE_FILE} -DZB_EMBED_OUT=${ZB_PAGE_SOURCE} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${ZB_PAGE_FILE} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the page"
  VERBATIM)

file(GLOB ZB_SHELL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/gtk/*.cpp)
add_library(zbshell STATIC ${ZB_SHELL_SOURCES} ${ZB_PAGE_SOURCE})
target_link_libraries(zbshell PUBLIC zbcore PkgConfig::ZB_GTK)

# What only the test build has: dialogs answered from a file.
file(GLOB ZB_SHELL_E2E_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/gtk/e2e/*.cpp)
add_library(zbshell_e2e STATIC ${ZB_SHELL_E2E_SOURCES})
target_link_libraries(zbshell_e2e PUBLIC zbshell)
