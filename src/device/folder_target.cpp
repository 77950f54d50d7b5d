// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/folder_target.h"

#include <fmt/format.h>

#include <charconv>
#include <sstream>
#include <string_view>
#include <system_error>

#include "common/debug_log.h"
#include "common/quote.h"
#include "common/slash_path.h"
#include "device/plugin_folder_lock.h"
#include "platform/files.h"
#include "platform/process.h"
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

folderTarget::~folderTarget() { saveRecords(); }

void folderTarget::close() {
    // Saved while the lock still keeps other writes out.
    saveRecords();
    lock_.reset();
}

void folderTarget::keepRecordsIn(const fs::path& folder) {
    auto base = p(".");
    if (!base) return;
    const std::string key = base->lexically_normal().generic_string();
    const Sha256 d = sha256(key.data(), key.size());
    recordsFile_ = folder / (hexLower(d.data(), 16) + ".txt");
    recordsLoaded_ = false;
    records_.clear();
}

void folderTarget::loadRecords() {
    if (recordsLoaded_ || !recordsFile_) return;
    recordsLoaded_ = true;
    auto text = readFileUpTo(*recordsFile_, std::size_t(16) << 20);
    if (!text) return;
    // One line a file: digest, device, file number, size, the two times, path.
    std::string_view rest(reinterpret_cast<const char*>(text->data()), text->size());
    while (!rest.empty()) {
        auto eol = rest.find('\n');
        if (eol == std::string_view::npos) break;  // cut short: the rest is unknown
        std::string line(rest.substr(0, eol));
        rest.remove_prefix(eol + 1);
        std::istringstream in(line);
        std::string hex, path;
        record r;
        r.mark.present = true;
        if (!(in >> hex >> r.mark.volume >> r.mark.file >> r.mark.size >> r.mark.modified >> r.mark.changed) ||
            hex.size() != 64 || in.get() != ' ' || !std::getline(in, path) || path.empty())
            continue;
        bool ok = true;
        for (std::size_t i = 0; i < 32 && ok; ++i) {
            unsigned v = 0;
            auto [end, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, v, 16);
            ok = ec == std::errc() && end == hex.data() + 2 * i + 2;
            r.digest[i] = std::uint8_t(v);
        }
        if (ok) records_[path] = r;
    }
}

void folderTarget::saveRecords() {
    if (!recordsFile_ || !recordsChanged_) return;
    recordsChanged_ = false;
    std::string text;
    for (const auto& [path, r] : records_)
        text += fmt::format("{} {} {} {} {} {} {}\n", hexLower(r.digest.data(), r.digest.size()), r.mark.volume,
                            r.mark.file, r.mark.size, r.mark.modified, r.mark.changed, path);
    // Records that can't be kept only make the next write read again.
    if (makeFolders(recordsFile_->parent_path()))
        (void)replaceFile(*recordsFile_, text.data(), text.size(), fmt::format(".{}.tmp", thisProcessID()));
}

void folderTarget::remember(const fs::path& path, const Sha256& digest) {
    loadRecords();
    const std::string key = path.string();
    const fileMark m = markOfFile(path);
    // A name no line can hold is simply not remembered.
    if (!m.present || key.find('\n') != std::string::npos) {
        recordsChanged_ |= records_.erase(key) > 0;
        return;
    }
    records_[key] = {m, digest};
    recordsChanged_ = true;
}

Status folderTarget::apply(std::span<const change> changes) {
    // Held before the first comparison, which another write could overtake.
    if (auto st = hold(); !st) return st;
    for (const auto& c : changes)
        if (auto st = applyOne(c); !st) return st;
    return {};
}

Status folderTarget::applyOne(const change& c) {
    if (c.remove) return remove(c.name);
    auto path = p(c.name);
    if (!path) return fail(path.error());
    const std::size_t size = contentSize(c);
    // Loaded only once a comparison of bytes or the write needs them.
    Bytes held;
    const Bytes* content = c.load ? nullptr : &c.content;
    auto load = [&]() -> Status {
        if (content) return {};
        auto got = contentOf(c, held);
        if (!got) return fail(got.error());
        content = *got;
        return {};
    };
    std::optional<Sha256> digest = c.digest;
    auto digestOf = [&]() -> const Sha256& {
        if (!digest) digest = sha256(content->data(), content->size());
        return *digest;
    };
    // Only a file of the same size can already hold the bytes.
    const fileMark now = markOfFile(*path);
    if (now.present && now.size == size) {
        if (recordsFile_) {
            loadRecords();
            auto it = records_.find(path->string());
            if (it != records_.end() && it->second.mark == now && fineTimes(now) && it->second.digest == digestOf())
                return {};
        }
        if (auto st = load(); !st) return st;
        if (auto old = readAtMost(c.name, size); old && *old == *content) {
            if (recordsFile_) remember(*path, digestOf());
            return {};
        }
    }
    if (auto st = load(); !st) return st;
    if (auto st = hold(); !st) return st;
    if (auto st = put(*path, *content); !st) return st;
    if (recordsFile_) remember(*path, digestOf());
    return {};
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
    if (auto st = put(*path, content); !st) return st;
    if (recordsFile_) remember(*path, sha256(content.data(), content.size()));
    return {};
}

Status folderTarget::put(const fs::path& path, const Bytes& content) {
    fs::path folder = path.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return fail(fsError("mkdir", folder, ec));
    }
    auto st = replaceFile(path, content);
    if (st && debugging()) debugLine(fmt::format("wrote {} ({} bytes)", path.string(), content.size()));
    return st;
}

Status folderTarget::remove(const std::string& name) {
    auto path = p(name);
    if (!path) return fail(path.error());
    if (auto st = hold(); !st) return st;
    std::error_code ec;
    const bool removed = fs::remove(*path, ec);  // a missing file is no error
    if (recordsFile_) {
        loadRecords();
        recordsChanged_ |= records_.erase(path->string()) > 0;
    }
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
