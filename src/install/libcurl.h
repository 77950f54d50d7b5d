// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// libcurl, opened when a download or an address first needs it (see
// platform/lazy_library.h). Its type checks are macros that would hide the
// record's members of the same names, so they stay off here.
#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

#include "platform/lazy_library.h"

#define ZB_LIBCURL_FUNCTIONS(X)                                                                                 \
    X(curl_global_init) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_setopt) X(curl_easy_getinfo)          \
    X(curl_easy_perform) X(curl_easy_strerror) X(curl_url) X(curl_url_cleanup) X(curl_url_set) X(curl_url_get) \
    X(curl_free)

namespace zb {

struct libcurlFunctions {
    ZB_LIBCURL_FUNCTIONS(ZB_LAZY_MEMBER)
};

// Fails with "cannot download: ..." when libcurl cannot be loaded.
Result<const libcurlFunctions*> libcurl();

}  // namespace zb
