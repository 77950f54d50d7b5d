// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The SHA-256 and size of each library table file the writer read, kept in
// the library's cache folder (cache/tables) under the file's path and file
// system mark (device, file number, size, modification and change times),
// so a later write knows an unchanged table without reading it. A record
// is trusted only while the file's mark is still the one kept, and only
// where the file system keeps times finer than a second. The index checks
// itself (a digest over it): damaged or foreign data is ignored, never
// trusted. It is saved as a temp file renamed into place (one that a killed
// writer left goes at a later save, after an hour), merged with what
// another process saved meanwhile; the last save wins, which at worst makes
// a table be read again. One object may be used from several threads.
// Nothing here fails a write.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/crypto.h"
#include "platform/files.h"

namespace zb {

// The index folder of the library at libraryDir.
std::filesystem::path tableDigestsFolder(const std::filesystem::path& libraryDir);

class tableDigests {
public:
    struct known {
        Sha256 digest{};
        std::uint64_t size = 0;
    };

    explicit tableDigests(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // What is known of the file at path, when its mark is still the one
    // kept; nullopt otherwise. Reads no table.
    std::optional<known> find(const std::filesystem::path& path);
    // Notes the digest of the bytes read from path, whose mark was before
    // the read; nothing when the file's mark has changed since or can't be
    // trusted.
    void note(const std::filesystem::path& path, const fileMark& before, const Sha256& digest);
    // Saves what was noted, when anything was.
    void save();

private:
    struct record {
        fileMark mark;
        Sha256 digest{};
    };
    using records = std::map<std::string, record>;

    std::filesystem::path file() const { return folder_ / "index.txt"; }
    records read() const;
    void loadOnce();

    std::filesystem::path folder_;
    std::mutex mu_;
    bool loaded_ = false, noted_ = false;
    records records_;  // by the table file's path
};

}  // namespace zb
