// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/drawing_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "device/render/font.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/stream_file.h"

namespace zb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view magic = "zb-drawing 2\n";
constexpr std::size_t digestSize = 32;
// Enough for every header, and for the small parts that follow it.
constexpr std::size_t headRead = 4096;
// Both sides keep to this: keep stores no entry with more parts, and parseEntry refuses a larger
// count. Even 16 parts make a header of 49 + 16 * 40 + 32 = 721 bytes, which fits in headRead.
constexpr std::uint32_t partsMax = 16;
// A strip at the slot description's limits stays far below this.
constexpr std::size_t entryMax = std::size_t(256) << 20;
constexpr const char* entryExtension = ".draw";
constexpr const char* tempExtension = ".tmp";
// A temp file this old belongs to a writer that was killed.
constexpr auto leftoverAge = std::chrono::hours(1);

// Lowest byte first whatever the machine, the order get64 puts together again.
void put64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

std::uint64_t get64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::string colours(const std::vector<std::int64_t>& c) {
    std::string s;
    for (auto v : c) s += fmt::format("{},", v);
    return s;
}

// {"a,b"} gives "3:a,b," while {"a", "b"} gives "1:a,1:b,".
std::string strings(const std::vector<std::string>& v) {
    std::string s;
    // Lengths first, so no two lists read the same.
    for (const auto& x : v) s += fmt::format("{}:{},", x.size(), x);
    return s;
}

Sha256 digestOf(const std::string& s) { return sha256(s.data(), s.size()); }

void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

bool sameDigest(const Sha256& d, const std::uint8_t* p) { return std::memcmp(d.data(), p, digestSize) == 0; }

// The header at the start of b (n bytes of an entry of fileSize bytes)
// under key k, each part that lies wholly within b with its bytes, checked;
// nullopt when the header is damaged or foreign, or a part in b is damaged.
std::optional<drawingEntry> parseEntry(const std::uint8_t* b, std::size_t n, std::uint64_t fileSize, const Sha256& k) {
    const std::size_t fixed = magic.size() + digestSize + 4;
    // The length is tested first, so neither comparison reads past b. The stored key digest must
    // match too: an entry copied to another key's file name is refused.
    if (n < fixed || std::memcmp(b, magic.data(), magic.size()) != 0 || !sameDigest(k, b + magic.size()))
        return std::nullopt;
    std::size_t at = magic.size() + digestSize;
    const std::uint32_t count =
        std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24;
    at += 4;
    // Bounded before it is multiplied below, so a damaged count can't make head huge.
    if (count > partsMax) return std::nullopt;
    // Two parts give 49 + 2 * 40 + 32 = 161 bytes, and the digest in the last 32 covers the 129
    // before it. Sizes and part digests are read only once that digest holds.
    const std::size_t head = fixed + count * (8 + digestSize) + digestSize;
    if (n < head || !sameDigest(sha256(b, head - digestSize), b + head - digestSize)) return std::nullopt;
    drawingEntry e;
    std::uint64_t offset = head;
    for (std::uint32_t i = 0; i < count; ++i) {
        drawingPart part;
        part.size = get64(b + at);
        std::memcpy(part.digest.data(), b + at + 8, digestSize);
        at += 8 + digestSize;
        // Compared by subtraction, because offset + size could wrap round for a huge size. The
        // offset starts within the file and this test keeps it there.
        if (part.size > fileSize - offset) return std::nullopt;
        part.offset = offset;
        offset += part.size;
        // When look passes 4096 bytes and head is 161, a first part of 3000 bytes ends at 3161 and
        // comes with its bytes, while a following one of 2 MB gets only its place and digest, for
        // load. find passes the whole file, so there every part gets its bytes.
        if (part.offset + part.size <= n) {
            const std::uint8_t* p = b + part.offset;
            if (!sameDigest(sha256(p, std::size_t(part.size)), part.digest.data())) return std::nullopt;
            part.bytes = Bytes(p, p + part.size);
        }
        e.parts.push_back(std::move(part));
    }
    // A file cut short fails the size test in the loop; one with bytes left over after its last
    // part fails here.
    if (offset != fileSize) return std::nullopt;
    return e;
}

// Hashed on the first call and held from then on, since the font is part of the program.
const Sha256& fontDigest() {
    static const Sha256 d = [] {
        auto f = buttonFontData();
        return sha256(f.data(), f.size());
    }();
    return d;
}

}  // namespace

std::uint64_t drawingCacheLimit() {
    std::uint64_t mb = drawingCacheDefaultMB;
    if (const char* v = std::getenv(drawingCacheSetting); v && *v) {
        std::uint64_t n = 0;
        const char* end = v + std::strlen(v);
        // The whole text must be a number: "12x", "-1" or one too big for 64 bits leaves the
        // default. The cap of 2^30 MB keeps the shift below at 2^50 at most, so it can't overflow.
        if (auto [p, ec] = std::from_chars(v, end, n); ec == std::errc() && p == end) mb = std::min<std::uint64_t>(n, 1u << 30);
    }
    return mb << 20;
}

fs::path drawingCacheFolder(const fs::path& libraryDir) { return libraryDir / "cache" / "drawings"; }

// Every field is named with its value, lengths before free text, so two
// different descriptions never make the same key. A field added to the
// slot description must be added here too.
std::string stripKey(const pictureSpec& p, const Sha256& table) {
    return fmt::format(
        "strip v{}\nfile {}:{}\nempty {}:{}\nsize {}x{}\nframes {}\nslices {}\nmesh {}\nsupersample {}\nbg {}\n"
        "line {}\nglow {}\nfill {}\nline bg {}\nmesh bg {}\ntable {}\n",
        drawingVersion, p.File.size(), p.File, p.Empty.size(), p.Empty, p.W, p.H, p.Frames, p.Slices, p.MeshPoints,
        p.Supersample, colours(p.BG), colours(p.LineActive), colours(p.GlowActive), colours(p.FillActive),
        colours(p.LineBG), colours(p.MeshBG), hexLower(table.data(), table.size()));
}

// The font goes in by the digest of its data as well as by b.Font, so a changed font file under
// the same name still gives a new key.
std::string buttonsKey(const buttonSpec& b, const std::string& name) {
    const Sha256& font = fontDigest();
    return fmt::format(
        "buttons v{}\nfiles {}\nempty {}\nsize {}x{}\nradius {}\nfont px {}\nfont {}\noff {}\n{}\non {}\n{}\n"
        "font file {}\nname {}:{}\n",
        drawingVersion, strings(b.Files), strings(b.Empty), b.W, b.H, b.Radius, b.FontPx, strings({b.Font}),
        strings({b.OffFill}), strings({b.OffText}), strings({b.OnFill}), strings({b.OnText}),
        hexLower(font.data(), font.size()), name.size(), name);
}

drawingCache::drawingCache(fs::path folder, std::uint64_t limit) : folder_(std::move(folder)), limit_(limit) {}

// One file name for each key, so a newer drawing replaces the older one.
fs::path drawingCache::entryPath(const Sha256& key) const {
    return folder_ / (hexLower(key.data(), key.size()) + entryExtension);
}

std::optional<drawingEntry> drawingCache::look(const std::string& key) const {
    if (limit_ == 0) return std::nullopt;
    const Sha256 k = digestOf(key);
    const fs::path path = entryPath(k);
    auto in = fileReader::open(path);
    if (!in) return std::nullopt;
    std::uint8_t head[headRead];
    auto n = in->readAt(0, std::span<std::uint8_t>(head, sizeof head));
    if (!n) return std::nullopt;
    auto e = parseEntry(head, *n, in->size(), k);
    if (!e) {
        // Drawn again and kept in its place; one that can't go is replaced then.
        removeQuietly(path);
        return std::nullopt;
    }
    e->path = path;
    // Used just now: the last to go when the folder is trimmed.
    std::error_code ec;
    // A failure here is ignored: the entry is still good and merely looks older to trim.
    fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
    return e;
}

std::optional<Bytes> drawingCache::load(const drawingEntry& e, std::size_t i) const {
    if (i >= e.parts.size()) return std::nullopt;
    const drawingPart& part = e.parts[i];
    // parseEntry has checked these against the digest already, so the file isn't opened again.
    if (part.bytes) return part.bytes;
    auto damaged = [&e]() -> std::optional<Bytes> {
        removeQuietly(e.path);
        return std::nullopt;
    };
    // Tested before the buffer is made, so a size beyond what keep would store never becomes an
    // allocation.
    if (part.size > entryMax) return damaged();
    auto in = fileReader::open(e.path);
    // A file that can't be opened is no proof of damage: another process may have trimmed it since
    // look, so nothing is removed.
    if (!in) return std::nullopt;
    Bytes out(std::size_t(part.size));
    auto n = in->readAt(part.offset, std::span<std::uint8_t>(out.data(), out.size()));
    if (!n) return std::nullopt;
    // Both are needed: a short read leaves zeros at the end of out, and the digest finds bytes
    // that changed after look read the header.
    if (*n != out.size() || sha256(out.data(), out.size()) != part.digest) return damaged();
    return out;
}

std::optional<std::vector<Bytes>> drawingCache::find(const std::string& key) const {
    if (limit_ == 0) return std::nullopt;
    const Sha256 k = digestOf(key);
    const fs::path path = entryPath(k);
    auto bytes = readFileUpTo(path, entryMax);
    if (!bytes) return std::nullopt;
    auto e = parseEntry(bytes->data(), bytes->size(), bytes->size(), k);
    if (!e) {
        removeQuietly(path);
        return std::nullopt;
    }
    std::vector<Bytes> parts;
    // bytes is set for each part here, because parseEntry was given the whole file.
    for (auto& p : e->parts) parts.push_back(std::move(*p.bytes));
    std::error_code ec;
    fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
    return parts;
}

void drawingCache::keep(const std::string& key, const std::vector<Bytes>& parts) {
    if (limit_ == 0 || parts.size() > partsMax) return;
    const Sha256 k = digestOf(key);
    Bytes b(magic.begin(), magic.end());
    b.insert(b.end(), k.begin(), k.end());
    // Four bytes, lowest first, as parseEntry reads the count.
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(parts.size() >> (8 * i)));
    for (const auto& p : parts) {
        put64(b, p.size());
        const Sha256 d = sha256(p.data(), p.size());
        b.insert(b.end(), d.begin(), d.end());
    }
    // Covers the magic, the key and the list of parts, but not the parts' bytes, which have their
    // own digests. That lets look check a header without reading a large strip.
    const Sha256 self = sha256(b.data(), b.size());
    b.insert(b.end(), self.begin(), self.end());
    std::uint64_t total = b.size();
    for (const auto& p : parts) total += p.size();
    // find would not read an entry above entryMax, and one above the limit could not stay through
    // a trim.
    if (total > entryMax || total > limit_) return;

    static std::atomic<unsigned> serial{0};
    const fs::path path = entryPath(k);
    fs::path temp = path;
    // Process id and serial keep two writers of one key out of each other's file. The name ends
    // like ".draw.4711.0.tmp", so its extension is ".tmp" and trim takes it for a temp file, not
    // an entry. It lies in the same folder as the entry, so the move is a plain rename.
    temp += fmt::format(".{}.{}{}", thisProcessID(), serial++, tempExtension);
    if (!makeFolders(folder_)) return;
    auto out = writeStream::create(temp, 0644);
    if (!out) return;
    // The parts follow the header as they are: no copy of a large strip.
    Status st = out->write(b);
    for (const auto& p : parts)
        if (st) st = out->write(p);
    // Closed before the move, so an error that shows only on closing keeps the file from taking
    // the entry's name.
    if (st) st = out->close();
    if (st) st = movePath(temp, path);
    if (!st) {
        std::error_code ec;
        fs::remove(temp, ec);
        return;
    }
    // Set only once the entry is in place; trim does nothing without it.
    kept_ = true;
}

void drawingCache::trim() {
    // Read and cleared in one step, so a keep that ends during the trim sets it again for the next
    // one.
    if (!kept_.exchange(false)) return;
    struct item {
        fs::file_time_type used;
        std::uintmax_t size;
        fs::path path;
    };
    std::vector<item> entries;
    std::uintmax_t total = 0;
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    // The error code forms don't throw: a folder that is missing or can't be listed just ends the
    // loop.
    for (auto it = fs::directory_iterator(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // Another process may remove or replace any of these meanwhile.
        std::error_code fe;
        const fs::path& p = it->path();
        auto used = fs::last_write_time(p, fe);
        if (fe) continue;
        if (p.extension() == tempExtension) {
            if (now - used > leftoverAge) fs::remove(p, fe);
            continue;
        }
        // Other files are neither counted nor removed.
        if (p.extension() != entryExtension) continue;
        auto size = fs::file_size(p, fe);
        if (fe) continue;
        entries.push_back({used, size, p});
        total += size;
    }
    if (total <= limit_) return;
    // Oldest first; look and find renew the write time, so it stands for the last use.
    std::sort(entries.begin(), entries.end(), [](const item& a, const item& b) { return a.used < b.used; });
    for (const auto& e : entries) {
        // With a limit of 256 MB and 300 MB held, oldest entries of 30 and 20 MB go, 270 and then
        // 250 are left, and the rest stay.
        if (total <= limit_) break;
        std::error_code fe;
        fs::remove(e.path, fe);
        total -= e.size;
    }
}

}  // namespace zb
