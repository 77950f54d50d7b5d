// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whole-file access with errors as values. Writes that replace a file go
// through a temp file beside it, flushed to disk before the rename, so a
// crash leaves either the old file or the new one, never a torn one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/result.h"

namespace zb {

// Reads the whole file. The message names the file and the OS error.
Result<Bytes> readFile(const std::filesystem::path& path);

// Reads a whole regular file of at most limit bytes; anything else (a
// device, a pipe, a folder, a bigger file) is refused without reading it
// all. Opening never waits for a writer.
Result<Bytes> readFileUpTo(const std::filesystem::path& path, std::size_t limit);

struct fileMark;

// A regular file read at any offset, for formats whose few needed parts
// lie anywhere in a file of any size. Devices, pipes and folders are
// refused at open, which never waits for a writer.
class fileReader {
public:
    static Result<fileReader> open(const std::filesystem::path& path);
    fileReader(fileReader&& o) noexcept : fd_(o.fd_), size_(o.size_), path_(std::move(o.path_)) { o.fd_ = -1; }
    fileReader& operator=(fileReader&&) = delete;
    ~fileReader();

    // A file named by `relative` (names only: no "." or "..") inside the
    // folder `root`, opened without leaving it: a link that leads outside
    // root, or any link where the system can't tell, is refused, and
    // nothing outside root is opened or read. `mark`, when given, gets the
    // opened file's own mark.
    static Result<fileReader> openBeneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                                          fileMark* mark = nullptr);

    // The size when opened.
    std::uint64_t size() const { return size_; }
    // Fills buf from offset; fewer bytes only at the end of the file.
    Result<std::size_t> readAt(std::uint64_t offset, std::span<std::uint8_t> buf) const;

private:
    fileReader(int fd, std::uint64_t size, std::filesystem::path path) : fd_(fd), size_(size), path_(std::move(path)) {}
    int fd_;
    std::uint64_t size_;
    std::filesystem::path path_;
};

// One name in a folder, as listBeneath gives it: a folder (never a link
// to one), or anything else; `link` marks a link, which is not looked through.
struct folderItem {
    std::string name;
    bool folder = false;
    bool link = false;
};

// The names in the folder `relative` (names only) inside `root`, reached as
// openBeneath reaches a file, in no particular order, without "." and "..".
Result<std::vector<folderItem>> listBeneath(const std::filesystem::path& root, const std::filesystem::path& relative);

// Whether nothing at all has the name (not even a broken link).
bool pathAbsent(const std::filesystem::path& path);

// What tells one state of a file from the next, for watching it: a save
// that renames a new file into place changes the file's identity and its
// change time even where its size and modification time stay. A file that
// can't be looked at has the mark of no file.
struct fileMark {
    bool present = false;
    std::uint64_t volume = 0, file = 0, size = 0;
    // Nanoseconds, counted from the system's own epoch.
    std::int64_t modified = 0, changed = 0;
    bool operator==(const fileMark&) const = default;
};
fileMark markOfFile(const std::filesystem::path& path);
// Whether the file system keeps modification times finer than a second,
// so that a change of the file within the second of the last one shows in
// its mark. FAT's two seconds don't.
inline bool fineTimes(const fileMark& m) { return m.modified % 1000000000 != 0; }

// An exclusive advisory lock on a folder, shared with every process that
// takes it the same way; waits for it, released when the object goes. A
// wait ends with "interrupted" as soon as the run is interrupted.
class folderLock {
public:
    static Result<folderLock> take(const std::filesystem::path& folder);
    folderLock(folderLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    folderLock& operator=(folderLock&&) = delete;
    ~folderLock();

private:
    explicit folderLock(int fd) : fd_(fd) {}
    int fd_;
};

// An advisory lock on a file (made when missing), shared between readers or
// held by one alone; released when the object goes. take waits for it;
// tryTake gives nullopt at once when another holder stands in the way.
class fileLock {
public:
    static Result<fileLock> take(const std::filesystem::path& file, bool exclusive);
    static Result<std::optional<fileLock>> tryTake(const std::filesystem::path& file, bool exclusive);
    fileLock(fileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    fileLock& operator=(fileLock&&) = delete;
    ~fileLock();

private:
    explicit fileLock(int fd) : fd_(fd) {}
    int fd_;
};

// An exclusive advisory lock on a lock file or a folder, taken without
// waiting, so the caller chooses how long to wait and what ends the wait.
// A lock file is made when missing and removed by its holder on release, so
// none is left behind; a killed holder releases the lock and leaves the
// file, which the next holder takes over.
class exclusiveLock {
public:
    // The lock, or nullopt while another holder has it.
    static Result<std::optional<exclusiveLock>> tryTake(const std::filesystem::path& file);
    // The same on an existing folder itself, which makes no file at all.
    static Result<std::optional<exclusiveLock>> tryTakeFolder(const std::filesystem::path& folder);
    exclusiveLock(exclusiveLock&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
    exclusiveLock& operator=(exclusiveLock&&) = delete;
    ~exclusiveLock();

private:
    exclusiveLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::filesystem::path path_;
};

// Whether the path is a folder (not a link to one) that this user owns.
bool ownFolder(const std::filesystem::path& path);

// Writes bytes to path + suffix, fsyncs it, renames over path, fsyncs the
// folder. The temp file is removed when any step fails.
Status replaceFile(const std::filesystem::path& path, const void* data, std::size_t size,
                   const std::string& tempSuffix = ".tmp");

inline Status replaceFile(const std::filesystem::path& path, const Bytes& bytes,
                          const std::string& tempSuffix = ".tmp") {
    return replaceFile(path, bytes.data(), bytes.size(), tempSuffix);
}

// Writes a new file in place (for files that no reader sees before they
// are complete, such as a library table that is not yet listed). Flushed.
Status writeNewFile(const std::filesystem::path& path, const void* data, std::size_t size);

// The message of a failed system call on a path, like "open x: No such file or directory".
Error osError(const std::string& op, const std::filesystem::path& path, int err);

}  // namespace zb
