# SPDX-License-Identifier: GPL-3.0-or-later
# Frames of other sizes are resampled through their spectrum; FFTW's
# double-precision transforms keep a round trip within 1e-5.
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
target_link_libraries(zbcore PUBLIC PkgConfig::FFTW3)
