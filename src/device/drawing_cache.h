// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a write drew, kept between writes in the library folder
// (cache/drawings), so the next write draws only what changed. An entry is
// found by a key made of everything that decides the drawing (see stripKey
// and buttonsKey) and holds that key and a digest of itself: a damaged
// entry, or one under another key's name, is never used (and goes). Entries
// are written as a temp file renamed into place, without flushing: a torn
// one fails its digest. The folder stays under a size limit, the least
// recently used entries going first; several processes may use one folder
// at once, each taking an entry whole or not at all. Nothing here fails a
// write: a cache that can't be read or written only makes it draw.
//
// An entry opens with a header that checks itself (a digest over it) and
// holds each part's size and digest, so look reads only the header (and
// the small parts right after it) and a part is read later, if at all, by
// load, which checks it against its digest.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/crypto.h"
#include "device/render/render_spec.h"

namespace zb {

// Bumped whenever the pictures or buttons come out differently for the same
// table, slot description and font, so no older drawing is taken for new.
constexpr int drawingVersion = 2;

// The default limit, and the setting that changes it: a number of MB, where
// 0 keeps and finds nothing.
constexpr std::uint64_t drawingCacheDefaultMB = 256;
constexpr const char* drawingCacheSetting = "ZOLT_BORVA_WM_DRAWING_CACHE_MB";
// The limit in bytes: the setting when it holds a whole number, else the default.
std::uint64_t drawingCacheLimit();

// The cache folder of the library at libraryDir.
std::filesystem::path drawingCacheFolder(const std::filesystem::path& libraryDir);

// The key of a picture strip: its part of the slot description and the
// digest of the table file's bytes it is drawn from.
std::string stripKey(const pictureSpec& p, const Sha256& table);
// The key of a slot's two buttons: their part of the slot description, the
// name they show, and the font compiled in.
std::string buttonsKey(const buttonSpec& b, const std::string& name);

// One part of an entry as look found it.
struct drawingPart {
    std::uint64_t offset = 0, size = 0;
    Sha256 digest{};
    // Set when the part came with the header, already checked.
    std::optional<Bytes> bytes;
};

// An entry as look found it: where it is and its parts.
struct drawingEntry {
    std::filesystem::path path;
    std::vector<drawingPart> parts;
};

class drawingCache {
public:
    // limit 0: finds and keeps nothing.
    drawingCache(std::filesystem::path folder, std::uint64_t limit);

    // The parts kept under key, marked as just used; nullopt when there is
    // no entry or it is damaged or foreign (which is removed).
    std::optional<std::vector<Bytes>> find(const std::string& key) const;
    // The same, reading only the header and the small parts after it.
    std::optional<drawingEntry> look(const std::string& key) const;
    // The bytes of part i of an entry look found, checked against its
    // digest; nullopt when they can't be read or don't match, and then the
    // entry is removed (to be drawn again and kept in its place).
    std::optional<Bytes> load(const drawingEntry& e, std::size_t i) const;
    // Keeps parts under key in place of any entry there.
    void keep(const std::string& key, const std::vector<Bytes>& parts);
    // When anything was kept since the last trim: removes entries, least
    // recently used first, until the folder is within the limit, and temp
    // files left by killed writers.
    void trim();

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path entryPath(const Sha256& key) const;

    std::filesystem::path folder_;
    std::uint64_t limit_;
    std::atomic<bool> kept_{false};
};

}  // namespace zb
