# SPDX-License-Identifier: GPL-3.0-or-later
# The window shell: GTK 3 and WebKitGTK 4.1 (Debian's libgtk-3-dev and
# libwebkit2gtk-4.1-dev), with the page and the page's side of the bridge
# compiled in. The program's window is a module of its own
# (zolt-borva-wm-window.so) that the executable loads only when the window
# opens, so no console command loads GTK; see src/shell/window_module.h.
# The module links no part of zbcore: it is built from src/shell and the
# headers of src/common alone, and --no-undefined keeps it so.

pkg_check_modules(ZB_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

set(ZB_PAGE_SOURCE ${PROJECT_BINARY_DIR}/generated/page_data.cpp)
zb_embed(${ZB_PAGE_SOURCE} ${PROJECT_SOURCE_DIR}/src/frontend/index.html shell/gtk/page.h pageHtml text)
set(ZB_BRIDGE_SCRIPT_SOURCE ${PROJECT_BINARY_DIR}/generated/bridge_script_data.cpp)
zb_embed(${ZB_BRIDGE_SCRIPT_SOURCE} ${PROJECT_SOURCE_DIR}/src/shell/gtk/bridge.js shell/gtk/bridge_script.h
         bridgeScript text)

# Position-independent, for the modules; the window tests' stand-in and the
# window's benchmark link it into an executable together with zbcore.
file(GLOB ZB_SHELL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/gtk/*.cpp)
add_library(zbshell STATIC ${ZB_SHELL_SOURCES} ${ZB_PAGE_SOURCE} ${ZB_BRIDGE_SCRIPT_SOURCE})
target_include_directories(zbshell PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zbshell PUBLIC PkgConfig::ZB_GTK fmt::fmt nlohmann_json::nlohmann_json)
set_target_properties(zbshell PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden)

# What only the test build has: dialogs answered from a file.
if(ZB_TESTS)
  file(GLOB ZB_SHELL_E2E_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/gtk/e2e/*.cpp)
  add_library(zbshell_e2e STATIC ${ZB_SHELL_E2E_SOURCES})
  target_link_libraries(zbshell_e2e PUBLIC zbshell)
  set_target_properties(zbshell_e2e PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden)
endif()

# zb_window_module(<target> <libraries>): the module <target>.so beside the
# executables, exporting only its entry.
function(zb_window_module target)
  add_library(${target} MODULE ${PROJECT_SOURCE_DIR}/src/shell/gtk/module/entry.cpp)
  target_link_libraries(${target} PRIVATE ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                        LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  if(NOT ZB_SANITIZE AND NOT ZB_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

zb_window_module(zolt-borva-wm-window zbshell)
# The test build's: WebDriver may drive its window, and its dialogs are
# answered from a file.
if(ZB_TESTS)
  zb_window_module(zolt-borva-wm-e2e-window zbshell_e2e zbshell)
  target_compile_definitions(zolt-borva-wm-e2e-window PRIVATE ZB_E2E)
endif()
