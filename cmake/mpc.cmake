# SPDX-License-Identifier: GPL-3.0-or-later
# SSH to the MPC: Debian's libssh-dev, opened when a connection is made.
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
zb_lazy_library(PkgConfig::LIBSSH ZB_LIBSSH_SONAME)
# zlib for the CRC-32 of the zip that carries a batch of files.
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
target_link_libraries(zbcore PUBLIC PkgConfig::ZLIB)
