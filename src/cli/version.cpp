#include "cli/version.h"

#include <cairo.h>
#include <curl/curl.h>
#include <libssh/libssh.h>
#include <openssl/crypto.h>
#include <zip.h>

#include <fmt/format.h>

namespace zb {

const char* programVersion() { return ZB_VERSION; }

std::string versionText() {
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    std::string text = fmt::format("zolt-borva-wm {}\n", programVersion());
    text += fmt::format("libssh {}\n", ssh_version(0));
    text += fmt::format("libcurl {}\n", curl ? curl->version : "unknown");
    text += fmt::format("libzip {}\n", zip_libzip_version());
    text += fmt::format("cairo {}\n", cairo_version_string());
    text += fmt::format("OpenSSL {}\n", OpenSSL_version(OPENSSL_VERSION_STRING));
    return text;
}

}  // namespace zb
