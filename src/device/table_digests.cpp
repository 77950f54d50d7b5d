// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/table_digests.h"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string_view>

#include "common/quote.h"
#include "platform/process.h"
#include "platform/stream_file.h"

namespace zb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view firstLine = "zb-table-digests 1\n";
constexpr std::string_view lastWord = "end ";
constexpr std::size_t indexMax = std::size_t(16) << 20;

bool fromHex(std::string_view hex, Sha256& out) {
    if (hex.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned v = 0;
        auto [end, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, v, 16);
        if (ec != std::errc() || end != hex.data() + 2 * i + 2) return false;
        out[i] = std::uint8_t(v);
    }
    return true;
}

}  // namespace

fs::path tableDigestsFolder(const fs::path& libraryDir) { return libraryDir / "cache" / "tables"; }

tableDigests::records tableDigests::read() const {
    records out;
    auto bytes = readFileUpTo(file(), indexMax);
    if (!bytes) return out;
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // The last line is the digest of everything before it: a torn or
    // damaged index, or one of another layout, is ignored whole.
    if (!text.starts_with(firstLine) || !text.ends_with('\n')) return out;
    const auto last = text.rfind('\n', text.size() - 2);
    if (last == std::string_view::npos) return out;
    const std::string_view body = text.substr(0, last + 1), end = text.substr(last + 1);
    Sha256 claimed{};
    if (!end.starts_with(lastWord) || !fromHex(end.substr(lastWord.size(), end.size() - lastWord.size() - 1), claimed) ||
        sha256(body.data(), body.size()) != claimed)
        return out;
    std::string_view rest = body.substr(firstLine.size());
    // One line a table: digest, device, file number, size, the two times, path.
    while (!rest.empty()) {
        auto eol = rest.find('\n');
        std::istringstream in(std::string(rest.substr(0, eol)));
        rest.remove_prefix(eol + 1);
        std::string hex, path;
        record r;
        r.mark.present = true;
        if (!(in >> hex >> r.mark.volume >> r.mark.file >> r.mark.size >> r.mark.modified >> r.mark.changed) ||
            in.get() != ' ' || !std::getline(in, path) || path.empty() || !fromHex(hex, r.digest))
            return {};
        out[path] = r;
    }
    return out;
}

void tableDigests::loadOnce() {
    if (loaded_) return;
    loaded_ = true;
    records_ = read();
}

std::optional<tableDigests::known> tableDigests::find(const fs::path& path) {
    const fileMark now = markOfFile(path);
    if (!now.present || !fineTimes(now)) return std::nullopt;
    std::lock_guard lock(mu_);
    loadOnce();
    auto it = records_.find(path.string());
    if (it == records_.end() || it->second.mark != now) return std::nullopt;
    return known{it->second.digest, now.size};
}

void tableDigests::note(const fs::path& path, const fileMark& before, const Sha256& digest) {
    const std::string key = path.string();
    // Changed while it was read, or a name no line can hold: not kept.
    if (!before.present || !fineTimes(before) || markOfFile(path) != before || key.find('\n') != std::string::npos)
        return;
    std::lock_guard lock(mu_);
    loadOnce();
    auto& r = records_[key];
    if (r.mark == before && r.digest == digest) return;
    r = {before, digest};
    noted_ = true;
}

void tableDigests::save() {
    std::lock_guard lock(mu_);
    if (!noted_) return;
    noted_ = false;
    // What another process saved since is kept too, ours winning; tables
    // that are gone or changed go.
    records all = read();
    for (const auto& [path, r] : records_) all[path] = r;
    std::string text(firstLine);
    for (const auto& [path, r] : all)
        if (markOfFile(path) == r.mark)
            text += fmt::format("{} {} {} {} {} {} {}\n", hexLower(r.digest.data(), r.digest.size()), r.mark.volume,
                                r.mark.file, r.mark.size, r.mark.modified, r.mark.changed, path);
    const Sha256 self = sha256(text.data(), text.size());
    text += fmt::format("{}{}\n", lastWord, hexLower(self.data(), self.size()));
    // Two writes of one process may save at once, each to a temp file of its own.
    static std::atomic<unsigned> serial{0};
    if (!makeFolders(folder_)) return;
    (void)replaceFile(file(), text.data(), text.size(), fmt::format(".{}.{}.tmp", thisProcessID(), serial++));
    // A temp file this old belongs to a writer that was killed.
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code fe;
        if (it->path().extension() == ".tmp" && now - fs::last_write_time(it->path(), fe) > std::chrono::hours(1) && !fe)
            fs::remove(it->path(), fe);
    }
}

}  // namespace zb
