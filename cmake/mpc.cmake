# SSH to the MPC: Debian's libssh-dev.
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
target_link_libraries(zbcore PUBLIC PkgConfig::LIBSSH)
# zlib for the CRC-32 of the zip that carries a batch of files.
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
target_link_libraries(zbcore PUBLIC PkgConfig::ZLIB)
