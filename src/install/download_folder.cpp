#include "install/download_folder.h"

#include "platform/stream_file.h"

namespace zb {

Result<downloadFolder> downloadFolder::make() {
    auto made = makeTempFolder("zolt-borva-download-");
    if (!made) return fail(made.error());
    return downloadFolder(std::move(*made));
}

downloadFolder::~downloadFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace zb
