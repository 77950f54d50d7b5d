# SSH to the MPC: Debian's libssh-dev.
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
target_link_libraries(zbcore PUBLIC PkgConfig::LIBSSH)
