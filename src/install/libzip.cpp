// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/libzip.h"

namespace zb {

ZB_LAZY_LIBRARY(libzip, libzipFunctions, ZB_LIBZIP_FUNCTIONS, ZB_LIBZIP_SONAME, "cannot read zip files")

}  // namespace zb
