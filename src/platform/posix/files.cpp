// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/files.h"

#include "common/lower_first.h"
#include "platform/interrupt.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace zb {

namespace {

// Reads, writes, marks and locks files through POSIX calls, with failures reported as the
// operation, the path and the system's text. Fd closes its descriptor when a function returns
// early; take passes it on to a fileReader or a lock, whose destructor closes it later. Whole-file
// writes go through writeFlushed, and replaceFile adds a temporary name and a rename, so that a
// reader finds either the old content or the new. The locks are flock locks, which belong to the
// open descriptor and end when it is closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Hands the descriptor over without closing it.
    int take() { return std::exchange(fd_, -1); }
    // Close reports errors (NFS, full disk on some file systems).
    int release() {
        int r = ::close(fd_);
        // Given up even when close failed: Linux has freed the number by then, and a second close
        // could hit a file opened since.
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

// write may take fewer bytes than offered: when 4 of 10 are taken, the next turn offers 6 from p +
// 4. Size 0 succeeds without a call.
Status writeAllTo(int fd, const void* data, std::size_t size, const std::filesystem::path& path) {
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(osError("write", path, errno));
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// Creates or empties the file, then syncs before closing, so a late error of either step still
// reaches the caller. A failure can leave a partial file behind; both callers unlink it.
Status writeFlushed(const std::filesystem::path& path, const void* data, std::size_t size) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return fail(osError("open", path, errno));
    if (auto st = writeAllTo(fd.get(), data, size, path); !st) return st;
    if (::fsync(fd.get()) != 0) return fail(osError("sync", path, errno));
    if (fd.release() != 0) return fail(osError("close", path, errno));
    return {};
}

// Makes a rename in the folder durable. Best effort, since the rename has already happened:
// failures are not reported. The parent of a bare name such as "a.txt" is empty and stands for the
// current folder.
void syncFolder(const std::filesystem::path& folder) {
    Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

// Pass errno at once or saved, as calls in between may change it. "open", "a" and ENOENT give
// "open a: no such file or directory".
Error osError(const std::string& op, const std::filesystem::path& path, int err) {
    // Messages stay lower case; strerror capitalises its text.
    return Error{op + " " + path.string() + ": " + lowerFirst(std::strerror(err))};
}

Result<Bytes> readFile(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(osError("open", path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(osError("stat", path, errno));
    // Opening a folder for reading succeeds, so it is told apart here.
    if (S_ISDIR(st.st_mode)) return fail(osError("read", path, EISDIR));
    Bytes out;
    // The size is only a hint for the allocation: files in /proc report 0 yet have content, so the
    // loop reads until the end.
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(osError("read", path, errno));
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

Result<Bytes> readFileUpTo(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK keeps a FIFO without a writer from holding up the open; the check for a regular
    // file then refuses it.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return fail(osError("open", path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(osError("stat", path, errno));
    if (S_ISDIR(st.st_mode)) return fail(osError("read", path, EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(path.string() + " is not a file");
    // Checked before the buffer is made, so limit bounds the memory too. With a limit of 10, a
    // file of 10 bytes passes and one of 11 fails.
    if (static_cast<std::uint64_t>(st.st_size) > limit) return fail(path.string() + " is larger than expected");
    Bytes out(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    // A file that grows while it is read is cut at the size it had.
    while (have < out.size()) {
        ssize_t n = ::read(fd.get(), out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(osError("read", path, errno));
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    // Drops the zeros at the end of the buffer if the file shrank while it was read.
    out.resize(have);
    return out;
}

// Opens without blocking for the same reason as readFileUpTo. The size handed to the reader is the
// one at this moment; later growth does not change it.
Result<fileReader> fileReader::open(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return fail(osError("open", path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(osError("stat", path, errno));
    if (S_ISDIR(st.st_mode)) return fail(osError("read", path, EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(path.string() + " is not a file");
    return fileReader(fd.take(), static_cast<std::uint64_t>(st.st_size), path);
}

fileReader::~fileReader() {
    if (fd_ >= 0) ::close(fd_);
}

// pread takes its own offset and leaves the file position alone, so calls may come in any order.
// The count falls short of the buffer only at the end: 4 bytes asked at offset 8 of a 10-byte file
// give 2, and an offset past the end gives 0.
Result<std::size_t> fileReader::readAt(std::uint64_t offset, std::span<std::uint8_t> buf) const {
    std::size_t have = 0;
    while (have < buf.size()) {
        ssize_t n = ::pread(fd_, buf.data() + have, buf.size() - have, static_cast<off_t>(offset + have));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(osError("read", path_, errno));
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    return have;
}

// True only when the system says that nothing has the name. A broken link counts as there, and a
// lookup that fails otherwise, such as for lack of permission, gives false.
bool pathAbsent(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Follows links, and gives an empty mark instead of an error when stat fails. Device and inode
// tell which file it is, size and times whether it changed; the change time also moves when a
// program sets the modification time back.
fileMark markOfFile(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true,
            static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec};
}

Result<folderLock> folderLock::take(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(osError("open", folder, errno));
    // Asked without blocking, again and again, so that an interrupt ends
    // the wait at once: a blocking flock would outlast Ctrl+C.
    auto pause = std::chrono::milliseconds(1);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before interrupted and close, which may change errno.
        int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK) {
            ::close(fd);
            return fail(osError("lock", folder, err));
        }
        if (interrupted()) {
            ::close(fd);
            return fail("interrupted");
        }
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8, 16 and then 20 ms: a short hold is noticed soon, a long one
        // costs little.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return folderLock(fd);
}

folderLock::~folderLock() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// fd is a lock on file, or -1 when wait is off and another holder is in the way.
Result<int> lockFile(const std::filesystem::path& file, bool exclusive, bool wait) {
    // The file is made if missing and stays when the lock ends, as fileLock's destructor only
    // closes it.
    Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) return fail(osError("open", file, errno));
    const int op = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
    while (::flock(fd.get(), op) != 0) {
        if (errno == EINTR) continue;
        // Not an error: -1 can't be a descriptor, so tryTake can tell a busy lock from a failure.
        if (errno == EWOULDBLOCK && !wait) return -1;
        return fail(osError("lock", file, errno));
    }
    return fd.take();
}

}  // namespace

// Waits inside flock until the lock is granted; a signal that breaks the call off only starts it
// again.
Result<fileLock> fileLock::take(const std::filesystem::path& file, bool exclusive) {
    auto fd = lockFile(file, exclusive, true);
    if (!fd) return fail(fd.error());
    return fileLock(*fd);
}

// Three outcomes: an error, an empty optional when another holder is in the way, or the lock.
Result<std::optional<fileLock>> fileLock::tryTake(const std::filesystem::path& file, bool exclusive) {
    auto fd = lockFile(file, exclusive, false);
    if (!fd) return fail(fd.error());
    if (*fd < 0) return std::optional<fileLock>();
    return std::optional<fileLock>(fileLock(*fd));
}

fileLock::~fileLock() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<exclusiveLock>> exclusiveLock::tryTake(const std::filesystem::path& file) {
    // Suppose the holder unlinks the file after our open: our flock then succeeds on the removed
    // file, the check below finds no file or another one under the name, and the next turn opens
    // afresh.
    for (;;) {
        Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd.get() < 0) return fail(osError("open", file, errno));
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) return std::optional<exclusiveLock>{};
            return fail(osError("lock", file, errno));
        }
        // The holder before may have removed the file between our open and
        // our lock: a lock on a file no longer under the name holds nothing.
        struct stat held {}, named {};
        if (::fstat(fd.get(), &held) != 0) return fail(osError("stat", file, errno));
        // Inode numbers are unique only within one device, so both must match.
        if (::lstat(file.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            return std::optional<exclusiveLock>(exclusiveLock(fd.take(), file));
    }
}

Result<std::optional<exclusiveLock>> exclusiveLock::tryTakeFolder(const std::filesystem::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return fail(osError("open", folder, errno));
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::optional<exclusiveLock>{};
        return fail(osError("lock", folder, errno));
    }
    // The empty path tells the destructor to leave the folder in place and only close it.
    return std::optional<exclusiveLock>(exclusiveLock(fd.take(), {}));
}

exclusiveLock::~exclusiveLock() {
    if (fd_ < 0) return;
    // Removed while still held, so whoever opened it meanwhile sees it gone.
    if (!path_.empty()) ::unlink(path_.c_str());
    ::close(fd_);
}

// lstat judges the name itself, so a link to an own folder gives false, as does a failed lookup.
bool ownFolder(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

Status replaceFile(const std::filesystem::path& path, const void* data, std::size_t size,
                   const std::string& tempSuffix) {
    // The suffix goes onto the full path, "a/b.txt" becoming "a/b.txt.tmp" with ".tmp". Both names
    // are thus in one folder, and the rename can replace the target in one step.
    std::filesystem::path tmp = path;
    tmp += tempSuffix;
    if (auto st = writeFlushed(tmp, data, size); !st) {
        ::unlink(tmp.c_str());
        return st;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(osError("rename", tmp, err));
    }
    syncFolder(path.parent_path());
    return {};
}

// An existing file is emptied, and a failure removes what is under the name, so call it only where
// nothing of worth can be lost.
Status writeNewFile(const std::filesystem::path& path, const void* data, std::size_t size) {
    if (auto st = writeFlushed(path, data, size); !st) {
        ::unlink(path.c_str());
        return st;
    }
    return {};
}

}  // namespace zb
