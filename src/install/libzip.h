// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// libzip, opened when a plugin's zip is first read (see
// platform/lazy_library.h).
#include <zip.h>

#include "platform/lazy_library.h"

#define ZB_LIBZIP_FUNCTIONS(X)                                                                            \
    X(zip_open) X(zip_discard) X(zip_get_num_entries) X(zip_get_name) X(zip_stat_init) X(zip_stat_index)  \
    X(zip_fopen_index) X(zip_fread) X(zip_fclose) X(zip_file_get_external_attributes) X(zip_strerror)     \
    X(zip_file_strerror) X(zip_error_init_with_code) X(zip_error_strerror) X(zip_error_fini)

namespace zb {

struct libzipFunctions {
    ZB_LIBZIP_FUNCTIONS(ZB_LAZY_MEMBER)
};

// Fails with "cannot read zip files: ..." when libzip cannot be loaded.
Result<const libzipFunctions*> libzip();

}  // namespace zb
