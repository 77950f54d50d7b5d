#include "device/folder_target.h"

#include <system_error>

#include "device/resolve.h"
#include "platform/files.h"

namespace zb {

namespace fs = std::filesystem;

namespace {

Error fsError(const std::string& op, const fs::path& path, const std::error_code& ec) {
    return osError(op, path, ec.value());
}

}  // namespace

Result<fs::path> folderTarget::p(const std::string& name) const {
    // generic_string turns a Windows base or name into "/" form, so the same
    // lexical rules (and the same refusal) hold on every OS.
    auto resolved = resolveName(fs::path(base_).generic_string(), fs::path(name).generic_string());
    if (!resolved) return fail(resolved.error());
    return fs::path(*resolved).make_preferred();
}

Result<Bytes> folderTarget::read(const std::string& name) {
    auto path = p(name);
    if (!path) return fail(path.error());
    return readFile(*path);
}

Status folderTarget::write(const std::string& name, const Bytes& content) {
    auto path = p(name);
    if (!path) return fail(path.error());
    fs::path folder = path->parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return fail(fsError("mkdir", folder, ec));
    }
    return replaceFile(*path, content);
}

Status folderTarget::remove(const std::string& name) {
    auto path = p(name);
    if (!path) return fail(path.error());
    std::error_code ec;
    fs::remove(*path, ec);  // a missing file is no error
    if (ec) return fail(fsError("remove", *path, ec));
    return {};
}

Status folderTarget::copyFile(const std::string& from, const std::string& to) {
    auto content = read(from);
    if (!content) return fail(content.error());
    return write(to, *content);
}

}  // namespace zb
