// SPDX-License-Identifier: GPL-3.0-or-later
#include "mpc/libssh.h"

namespace zb {

ZB_LAZY_LIBRARY(libssh, libsshFunctions, ZB_LIBSSH_FUNCTIONS, ZB_LIBSSH_SONAME, "cannot use SSH")

}  // namespace zb
