#include "device/folder_target.h"

#include <fmt/format.h>

#include <system_error>

#include "common/debug_log.h"
#include "common/quote.h"
#include "common/slash_path.h"
#include "device/plugin_folder_lock.h"
#include "platform/files.h"
#include "platform/stream_file.h"

namespace zb {

namespace fs = std::filesystem;

namespace {

Error fsError(const std::string& op, const fs::path& path, const std::error_code& ec) {
    return osError(op, path, ec.value());
}

// A run that could not begin: every call gives the reason.
class refusedRun : public changeRun {
public:
    explicit refusedRun(Error e) : e_(std::move(e)) {}
    Status add(change) override { return fail(e_); }
    Status finish() override { return fail(e_); }

private:
    Error e_;
};

}  // namespace

Status folderTarget::apply(std::span<const change> changes) {
    // Held before the first comparison, which another write could overtake.
    if (auto st = hold(); !st) return st;
    return target::apply(changes);
}

std::unique_ptr<changeRun> folderTarget::startRun(std::span<const std::string> writes) {
    if (auto st = hold(); !st) return std::make_unique<refusedRun>(st.error());
    return target::startRun(writes);
}

Status folderTarget::hold() {
    if (lock_) return {};
    if (lockFailed_) return fail(*lockFailed_);
    auto got = lockPluginFolder(base_);
    if (!got) {
        // An interrupt is no verdict on the folder: a later call may wait again.
        if (got.error().message != "interrupted") lockFailed_ = got.error();
        return fail(got.error());
    }
    lock_.emplace(std::move(*got));
    return {};
}

Result<fs::path> folderTarget::p(const std::string& name) const {
    // generic_string turns a Windows base or name into "/" form, so the same
    // lexical rules (and the same refusal) hold on every OS.
    auto resolved = resolveName(fs::path(base_).generic_string(), fs::path(name).generic_string());
    if (!resolved) return fail(resolved.error());
    return fs::path(*resolved).make_preferred();
}

Status folderTarget::reaches(const std::string& name) const {
    auto path = p(name);
    if (!path) return fail(path.error());
    auto base = p(".");
    if (!base) return fail(base.error());
    if (*path == *base || *path == base->parent_path() || path->filename().empty())
        return fail(zb::quoted(name) + " names a folder, not a file");
    return {};
}

Result<Bytes> folderTarget::readAtMost(const std::string& name, std::size_t max) {
    auto path = p(name);
    if (!path) return fail(path.error());
    // Opening a FIFO would wait for a writer that never comes.
    std::error_code ec;
    auto kind = fs::status(*path, ec).type();
    if (kind == fs::file_type::fifo || kind == fs::file_type::socket)
        return fail("can't read " + name + ": it is not a file");
    auto in = readStream::open(*path);
    if (!in) return fail(in.error());
    Bytes out;
    // Sized from the start: growing by doubling would leave a table file of
    // 2 MB in a 4 MB block, with the smaller ones before it, in the heap.
    if (kind == fs::file_type::regular)
        if (auto size = fs::file_size(*path, ec); !ec) out.reserve(std::min<std::uintmax_t>(size, max));
    std::uint8_t buf[1 << 16];
    for (;;) {
        auto n = in->read(std::span<std::uint8_t>(buf, sizeof buf));
        if (!n) return fail(n.error());
        if (*n == 0) return out;
        if (out.size() + *n > max) return fail(tooLarge(name, max));
        out.insert(out.end(), buf, buf + *n);
    }
}

Status folderTarget::write(const std::string& name, const Bytes& content) {
    auto path = p(name);
    if (!path) return fail(path.error());
    if (auto st = hold(); !st) return st;
    fs::path folder = path->parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return fail(fsError("mkdir", folder, ec));
    }
    auto st = replaceFile(*path, content);
    if (st && debugging()) debugLine(fmt::format("wrote {} ({} bytes)", path->string(), content.size()));
    return st;
}

Status folderTarget::remove(const std::string& name) {
    auto path = p(name);
    if (!path) return fail(path.error());
    if (auto st = hold(); !st) return st;
    std::error_code ec;
    const bool removed = fs::remove(*path, ec);  // a missing file is no error
    if (ec) return fail(fsError("remove", *path, ec));
    if (removed && debugging()) debugLine("removed " + path->string());
    return {};
}

Status folderTarget::copyFile(const std::string& from, const std::string& to) {
    auto content = read(from, imageFileMax);
    if (!content) return fail(content.error());
    return write(to, *content);
}

}  // namespace zb
