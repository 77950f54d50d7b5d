#include "install/download_folder.h"

#include <stdlib.h>

#include <cerrno>

#include "platform/files.h"

namespace zb {

Result<downloadFolder> downloadFolder::make() {
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) return fail("can't find the temporary folder: " + ec.message());
    std::string tmpl = (tmp / "zolt-borva-download-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return fail(osError("mkdtemp", tmpl, errno));
    return downloadFolder(std::filesystem::path(tmpl));
}

downloadFolder::~downloadFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace zb
