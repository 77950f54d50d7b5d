// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files streamed in pieces (downloads, unpacked zip entries, uploads), with
// the operating system's own error texts, and the folder operations of an
// install: folders with their parents, renames.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "common/result.h"

namespace zb {

class writeStream {
public:
    // Creates the file or empties it; mode (such as 0644 or 0755) is the
    // permission before the process's mask where the system has one.
    static Result<writeStream> create(const std::filesystem::path& path, unsigned mode);
    writeStream(writeStream&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
    writeStream& operator=(writeStream&&) = delete;
    ~writeStream();

    Status write(std::span<const std::uint8_t> data);
    // The error of closing matters: some file systems report a full disk only then.
    Status close();

private:
    writeStream(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::filesystem::path path_;
};

class readStream {
public:
    static Result<readStream> open(const std::filesystem::path& path);
    readStream(readStream&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
    readStream& operator=(readStream&&) = delete;
    ~readStream();

    // The count read; 0 at the end.
    Result<std::size_t> read(std::span<std::uint8_t> buf);
    Status rewind();

private:
    readStream(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::filesystem::path path_;
};

// Makes the folder and any missing parents with permission 0755; an
// existing folder is fine.
Status makeFolders(const std::filesystem::path& path);

// Renames a file or folder within one file system.
Status movePath(const std::filesystem::path& from, const std::filesystem::path& to);

// A new folder in the system's temporary folder, its name the prefix and a
// unique suffix.
Result<std::filesystem::path> makeTempFolder(const std::string& prefix);

// Whether anything (also a broken link) has that name.
bool pathPresent(const std::filesystem::path& path);

}  // namespace zb
