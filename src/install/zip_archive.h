// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A read-only zip archive (libzip), closed when the object goes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/stream_file.h"

struct zip;

namespace zb {

struct zipEntry {
    std::string name;  // as stored, "/"-separated
    std::uint64_t size = 0;
    bool dir = false;      // by its mode bits or a name ending in "/"
    bool symlink = false;  // a Unix symbolic link
    bool exec = false;     // any execute bit in its Unix mode
};

class zipArchive {
public:
    // Reads the central directory.
    static Result<zipArchive> open(const std::filesystem::path& path);

    std::uint64_t count() const { return count_; }
    zipEntry entry(std::uint64_t i) const;

    // At most `limit` bytes of the entry's data.
    Result<std::string> readSome(std::uint64_t i, std::size_t limit) const;

    // Streams the entry's data into the file; the count written.
    Result<std::uint64_t> copyTo(std::uint64_t i, writeStream& out) const;

private:
    struct closer {
        void operator()(struct zip* z) const;
    };
    std::unique_ptr<struct zip, closer> z_;
    std::uint64_t count_ = 0;
};

}  // namespace zb
