# SPDX-License-Identifier: GPL-3.0-or-later
# Picture and button renderer: cairo for drawing, FreeType (through cairo-ft)
# for the button text, libpng for the files. The button font is compiled
# into the program, so nothing outside the executable is read at run time.

# All three are opened when the first picture is drawn.
pkg_check_modules(ZB_CAIRO REQUIRED IMPORTED_TARGET cairo cairo-ft)
pkg_check_modules(ZB_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(ZB_LIBPNG REQUIRED IMPORTED_TARGET libpng)
zb_lazy_library(PkgConfig::ZB_CAIRO ZB_CAIRO_SONAME)
zb_lazy_library(PkgConfig::ZB_FREETYPE ZB_FREETYPE_SONAME)
zb_lazy_library(PkgConfig::ZB_LIBPNG ZB_LIBPNG_SONAME)

set(ZB_FONT_FILE ${PROJECT_SOURCE_DIR}/third_party/fonts/TitilliumWeb-SemiBold.ttf)
set(ZB_FONT_SHA256 3a285881faadbb793538867d008dc972ec70a7244099b6ed84bb5691c519be28)
if(NOT EXISTS ${ZB_FONT_FILE})
  message(FATAL_ERROR "The button font ${ZB_FONT_FILE} is missing: it belongs to the repository (third_party/fonts).")
endif()
file(SHA256 ${ZB_FONT_FILE} zb_font_sha)
file(SIZE ${ZB_FONT_FILE} zb_font_size)
if(NOT zb_font_size EQUAL 56752 OR NOT zb_font_sha STREQUAL ZB_FONT_SHA256)
  message(FATAL_ERROR "The button font ${ZB_FONT_FILE} is not the expected file "
    "(SHA-256 ${zb_font_sha}): restore it from the repository.")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZB_FONT_FILE})

set(ZB_FONT_SOURCE ${PROJECT_BINARY_DIR}/generated/button_font_data.cpp)
zb_embed(${ZB_FONT_SOURCE} ${ZB_FONT_FILE} device/render/font.h buttonFontData span)
target_sources(zbcore PRIVATE ${ZB_FONT_SOURCE})

# The reduction filter runs over every supersampled pixel of every cell;
# it is the inner loop of a write.
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/device/render/catmull_rom.cpp
  PROPERTIES COMPILE_OPTIONS "-O3")
