// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/version.h"

#include <cairo.h>
#include <curl/curlver.h>
#include <libssh/libssh_version.h>
#include <openssl/opensslv.h>
#include <zipconf.h>

#include <fmt/format.h>

namespace zb {

const char* programVersion() { return ZB_VERSION; }

std::string versionText() {
    std::string text = fmt::format("zolt-borva-wm {}\nbuilt with:\n", programVersion());
    // libssh gives its version as separate numbers, so they are formatted here.
    text += fmt::format("libssh {}.{}.{}\n", LIBSSH_VERSION_MAJOR, LIBSSH_VERSION_MINOR, LIBSSH_VERSION_MICRO);
    // This and the lines below join string literals at compile time, so each macro must be a
    // string literal; no library is called.
    text += "libcurl " LIBCURL_VERSION "\n";
    text += "libzip " LIBZIP_VERSION "\n";
    text += "cairo " CAIRO_VERSION_STRING "\n";
    text += "OpenSSL " OPENSSL_VERSION_STR "\n";
    return text;
}

}  // namespace zb
