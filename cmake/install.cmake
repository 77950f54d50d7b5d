# SPDX-License-Identifier: GPL-3.0-or-later
# Plugin install and update: HTTP(S) for the download page and the release,
# the release pattern, and the zip reader. libcurl and libzip are opened when
# first needed.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(zbcore PUBLIC PkgConfig::RE2)
zb_lazy_library(PkgConfig::CURL ZB_LIBCURL_SONAME)
zb_lazy_library(PkgConfig::LIBZIP ZB_LIBZIP_SONAME)

# Where releases are looked for when ZOLT_BORVA_WM_DOWNLOAD is not set.
set(ZB_DOWNLOAD_BASE "https://zolt-borva.example/wiki/plugins/download/zolt-borva/"
    CACHE STRING "Default plugin download page (must end in /wiki/plugins/download/zolt-borva/)")
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/install/release.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS ZB_DOWNLOAD_BASE="${ZB_DOWNLOAD_BASE}")
