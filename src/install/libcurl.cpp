// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/libcurl.h"

namespace zb {

ZB_LAZY_LIBRARY(libcurl, libcurlFunctions, ZB_LIBCURL_FUNCTIONS, ZB_LIBCURL_SONAME, "cannot download")

}  // namespace zb
