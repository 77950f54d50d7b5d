// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/files.h"

#include <windows.h>
#include <aclapi.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "common/lower_first.h"
#include "platform/interrupt.h"
#include "platform/windows/win_text.h"

namespace zb {

namespace {

// Every open shares reading, writing and deleting, as POSIX opens do: a
// reader never keeps a replace from renaming over its file, nor a lock
// holder from removing its lock file.
constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One read or write call moves at most this much; DWORD counts can't hold more.
constexpr std::size_t chunkMax = 1u << 30;

class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&&) = delete;
    ~Handle() {
        if (valid()) ::CloseHandle(h_);
    }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }
    // The handle as a C runtime descriptor, the form the headers' objects
    // hold; closing the descriptor closes the handle. -1 when the runtime
    // has no descriptor left, the handle then closed.
    int toFd() {
        int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h_), 0);
        if (fd < 0) ::CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return fd;
    }
    // Close reports errors (a full disk on some file systems, network drives).
    bool close() { return ::CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE)) != 0; }

private:
    HANDLE h_;
};

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

bool isFolder(const std::filesystem::path& path) {
    DWORD a = ::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Opens a file to read. A folder fails as a POSIX read does, with "is a
// directory"; without BACKUP_SEMANTICS Windows opens no folder anyway.
Result<Handle> openToRead(const std::filesystem::path& path) {
    Handle h(::CreateFileW(path.c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        DWORD err = ::GetLastError();
        if (err == ERROR_ACCESS_DENIED && isFolder(path)) return fail(osError("read", path, EISDIR));
        return fail(winError("open", path, err));
    }
    return h;
}

// Opens a regular file to read; devices, pipes and consoles are refused
// before anything is read.
Result<Handle> openFileToRead(const std::filesystem::path& path, std::uint64_t& size) {
    auto h = openToRead(path);
    if (!h) return h;
    if (::GetFileType(h->get()) != FILE_TYPE_DISK) return fail(pathText(path) + " is not a file");
    LARGE_INTEGER n{};
    if (!::GetFileSizeEx(h->get(), &n)) return fail(winError("stat", path, ::GetLastError()));
    size = static_cast<std::uint64_t>(n.QuadPart);
    return h;
}

// Reads up to want bytes at the handle's position; 0 at the end (also the
// end of a pipe).
Result<std::size_t> readSome(HANDLE h, std::uint8_t* into, std::size_t want, const std::filesystem::path& path) {
    DWORD got = 0;
    if (!::ReadFile(h, into, static_cast<DWORD>(std::min(want, chunkMax)), &got, nullptr)) {
        DWORD err = ::GetLastError();
        if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
        return fail(winError("read", path, err));
    }
    return static_cast<std::size_t>(got);
}

Status writeAllTo(HANDLE h, const void* data, std::size_t size, const std::filesystem::path& path) {
    auto p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        DWORD put = 0;
        if (!::WriteFile(h, p, static_cast<DWORD>(std::min(size, chunkMax)), &put, nullptr))
            return fail(winError("write", path, ::GetLastError()));
        p += put;
        size -= put;
    }
    return {};
}

Status writeFlushed(const std::filesystem::path& path, const void* data, std::size_t size) {
    Handle h(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return fail(winError("open", path, ::GetLastError()));
    if (auto st = writeAllTo(h.get(), data, size, path); !st) return st;
    if (!::FlushFileBuffers(h.get())) return fail(winError("sync", path, ::GetLastError()));
    if (!h.close()) return fail(winError("close", path, ::GetLastError()));
    return {};
}

// Whether two handles lead to the same file: the same volume and file index.
bool sameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

// A handle that only reads the status of whatever has the name, a folder
// or a link itself included.
Handle openStatus(const std::filesystem::path& path) {
    return Handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Takes the byte-range lock that stands for the whole file. Lock files hold
// no data, so the lock, which Windows enforces on reads and writes, keeps
// nobody from anything but the lock. False with ERROR_LOCK_VIOLATION when
// wait is off and another holder stands in the way.
bool lockHandle(HANDLE h, bool exclusive, bool wait) {
    OVERLAPPED at{};
    DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    return ::LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

// FileDispositionInfoEx (Windows 10 1607 on), which the headers name only
// for builds that require that version.
constexpr auto fileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

bool heldByAnother(DWORD err) { return err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING; }

// Windows takes no byte-range lock on a folder, and a handle on the folder
// that denies others a kind of access would also deny the renames or the
// listings done inside it while it is held. So a folder's lock is a lock on
// a file of its own in this user's temporary folder, named after the
// folder's identity (its volume and file index, the same under every path
// that leads there), so the folder itself gets no file. The lock files stay,
// one small file for each folder ever locked; between users of one computer
// the lock holds only where they share the temporary folder.
Result<std::filesystem::path> folderLockFile(const std::filesystem::path& folder) {
    // Through a link to the folder, as POSIX opens a folder.
    Handle f(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!f.valid()) return fail(winError("open", folder, ::GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(f.get(), &info)) return fail(winError("stat", folder, ::GetLastError()));
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(osError("open", folder, ENOTDIR));
    std::error_code ec;
    auto locks = std::filesystem::temp_directory_path(ec) / "zolt-borva-folder-locks";
    if (ec) return fail("can't find the temporary folder: " + lowerFirst(ec.message()));
    if (!::CreateDirectoryW(locks.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return fail(winError("mkdir", locks, ::GetLastError()));
    char name[64];
    std::snprintf(name, sizeof name, "%08lx-%08lx%08lx.lock", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
    return locks / name;
}

// The folder's lock, or an invalid handle while another holder has it.
Result<Handle> tryLockFolder(const std::filesystem::path& folder) {
    auto file = folderLockFile(folder);
    if (!file) return fail(file.error());
    Handle h(::CreateFileW(file->c_str(), GENERIC_READ | GENERIC_WRITE, shareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return fail(winError("open", *file, ::GetLastError()));
    if (lockHandle(h.get(), true, false)) return h;
    if (DWORD err = ::GetLastError(); !heldByAnother(err)) return fail(winError("lock", folder, err));
    return Handle();
}

// The file's lock, or an invalid handle when wait is off and another holder
// stands in the way.
Result<Handle> lockFile(const std::filesystem::path& file, bool exclusive, bool wait) {
    Handle h(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, shareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return fail(winError("open", file, ::GetLastError()));
    if (lockHandle(h.get(), exclusive, wait)) return h;
    if (DWORD err = ::GetLastError(); wait || !heldByAnother(err)) return fail(winError("lock", file, err));
    return Handle();
}

Result<int> fdOf(Handle h, const std::filesystem::path& path) {
    int fd = h.toFd();
    if (fd < 0) return fail(osError("open", path, EMFILE));
    return fd;
}

}  // namespace

Error osError(const std::string& op, const std::filesystem::path& path, int err) {
    // Messages stay lower case; strerror capitalises its text.
    return Error{op + " " + pathText(path) + ": " + lowerFirst(std::strerror(err))};
}

Result<Bytes> readFile(const std::filesystem::path& path) {
    auto h = openToRead(path);
    if (!h) return fail(h.error());
    Bytes out;
    LARGE_INTEGER n{};
    if (::GetFileType(h->get()) == FILE_TYPE_DISK && ::GetFileSizeEx(h->get(), &n) && n.QuadPart > 0)
        out.reserve(static_cast<std::size_t>(n.QuadPart));
    std::uint8_t buf[1 << 16];
    for (;;) {
        auto got = readSome(h->get(), buf, sizeof buf, path);
        if (!got) return fail(got.error());
        if (*got == 0) break;
        out.insert(out.end(), buf, buf + *got);
    }
    return out;
}

Result<Bytes> readFileUpTo(const std::filesystem::path& path, std::size_t limit) {
    std::uint64_t size = 0;
    auto h = openFileToRead(path, size);
    if (!h) return fail(h.error());
    if (size > limit) return fail(pathText(path) + " is larger than expected");
    Bytes out(static_cast<std::size_t>(size));
    std::size_t have = 0;
    // A file that grows while it is read is cut at the size it had.
    while (have < out.size()) {
        auto got = readSome(h->get(), out.data() + have, out.size() - have, path);
        if (!got) return fail(got.error());
        if (*got == 0) break;
        have += *got;
    }
    out.resize(have);
    return out;
}

Result<fileReader> fileReader::open(const std::filesystem::path& path) {
    std::uint64_t size = 0;
    auto h = openFileToRead(path, size);
    if (!h) return fail(h.error());
    auto fd = fdOf(std::move(*h), path);
    if (!fd) return fail(fd.error());
    return fileReader(*fd, size, path);
}

fileReader::~fileReader() {
    if (fd_ >= 0) ::_close(fd_);
}

Result<std::size_t> fileReader::readAt(std::uint64_t offset, std::span<std::uint8_t> buf) const {
    std::size_t have = 0;
    while (have < buf.size()) {
        // The offset goes with each read, as pread's does.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + have);
        at.OffsetHigh = static_cast<DWORD>((offset + have) >> 32);
        DWORD got = 0;
        if (!::ReadFile(handleOf(fd_), buf.data() + have, static_cast<DWORD>(std::min(buf.size() - have, chunkMax)), &got,
                        &at)) {
            DWORD err = ::GetLastError();
            if (err == ERROR_HANDLE_EOF) break;
            return fail(winError("read", path_, err));
        }
        if (got == 0) break;
        have += got;
    }
    return have;
}

bool pathAbsent(const std::filesystem::path& path) {
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

fileMark markOfFile(const std::filesystem::path& path) {
    Handle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!h.valid() || !::GetFileInformationByHandle(h.get(), &info) ||
        !::GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic))
        return {};
    auto both = [](DWORD high, DWORD low) { return static_cast<std::uint64_t>(high) << 32 | low; };
    // File times count 100 ns.
    return {true,
            info.dwVolumeSerialNumber,
            both(info.nFileIndexHigh, info.nFileIndexLow),
            both(info.nFileSizeHigh, info.nFileSizeLow),
            static_cast<std::int64_t>(basic.LastWriteTime.QuadPart) * 100,
            static_cast<std::int64_t>(basic.ChangeTime.QuadPart) * 100};
}

Result<folderLock> folderLock::take(const std::filesystem::path& folder) {
    // Asked without blocking, again and again, so that an interrupt ends
    // the wait at once: a blocking lock would outlast Ctrl+C.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        auto h = tryLockFolder(folder);
        if (!h) return fail(h.error());
        if (h->valid()) {
            auto fd = fdOf(std::move(*h), folder);
            if (!fd) return fail(fd.error());
            return folderLock(*fd);
        }
        if (interrupted()) return fail("interrupted");
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

folderLock::~folderLock() {
    if (fd_ >= 0) ::_close(fd_);
}

Result<fileLock> fileLock::take(const std::filesystem::path& file, bool exclusive) {
    auto h = lockFile(file, exclusive, true);
    if (!h) return fail(h.error());
    auto fd = fdOf(std::move(*h), file);
    if (!fd) return fail(fd.error());
    return fileLock(*fd);
}

Result<std::optional<fileLock>> fileLock::tryTake(const std::filesystem::path& file, bool exclusive) {
    auto h = lockFile(file, exclusive, false);
    if (!h) return fail(h.error());
    if (!h->valid()) return std::optional<fileLock>();
    auto fd = fdOf(std::move(*h), file);
    if (!fd) return fail(fd.error());
    return std::optional<fileLock>(fileLock(*fd));
}

fileLock::~fileLock() {
    if (fd_ >= 0) ::_close(fd_);
}

Result<std::optional<exclusiveLock>> exclusiveLock::tryTake(const std::filesystem::path& file) {
    // A lock file its holder has just removed may still stand under its
    // name until every handle on it is closed, and then refuses every open
    // with "access denied": tried again a few times, then taken as held.
    for (int tries = 0;; ++tries) {
        if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Handle h(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, shareAll, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!h.valid()) {
            DWORD err = ::GetLastError();
            if (err == ERROR_ACCESS_DENIED && tries < 50) continue;
            return fail(winError("open", file, err));
        }
        if (!lockHandle(h.get(), true, false)) {
            if (DWORD err = ::GetLastError(); !heldByAnother(err)) return fail(winError("lock", file, err));
            return std::optional<exclusiveLock>{};
        }
        // The holder before may have removed the file between our open and
        // our lock: a lock on a file no longer under the name holds nothing.
        Handle named = openStatus(file);
        if (named.valid() && sameFile(h.get(), named.get())) {
            auto fd = fdOf(std::move(h), file);
            if (!fd) return fail(fd.error());
            return std::optional<exclusiveLock>(exclusiveLock(*fd, file));
        }
        if (tries >= 50) return std::optional<exclusiveLock>{};
    }
}

Result<std::optional<exclusiveLock>> exclusiveLock::tryTakeFolder(const std::filesystem::path& folder) {
    auto h = tryLockFolder(folder);
    if (!h) return fail(h.error());
    if (!h->valid()) return std::optional<exclusiveLock>{};
    auto fd = fdOf(std::move(*h), folder);
    if (!fd) return fail(fd.error());
    return std::optional<exclusiveLock>(exclusiveLock(*fd, {}));
}

exclusiveLock::~exclusiveLock() {
    if (fd_ < 0) return;
    // Removed while still held, so whoever opens it meanwhile finds it gone
    // (or, where the file system can't take the name away at once, being
    // removed).
    if (!path_.empty()) {
        FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
        if (!::SetFileInformationByHandle(handleOf(fd_), fileDispositionInfoEx, &now, sizeof now)) {
            FILE_DISPOSITION_INFO later{TRUE};
            ::SetFileInformationByHandle(handleOf(fd_), FileDispositionInfo, &later, sizeof later);
        }
    }
    ::_close(fd_);
}

namespace {

// The user in this process's token, and the owner it gives what it makes
// (for an administrator, sometimes the Administrators group).
bool ownedByThisUser(PSID owner) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    bool mine = false;
    for (TOKEN_INFORMATION_CLASS what : {TokenUser, TokenOwner}) {
        DWORD size = 0;
        ::GetTokenInformation(token, what, nullptr, 0, &size);
        if (size == 0) continue;
        auto buf = std::make_unique<std::uint8_t[]>(size);
        if (!::GetTokenInformation(token, what, buf.get(), size, &size)) continue;
        PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER*>(buf.get())->User.Sid
                                     : reinterpret_cast<TOKEN_OWNER*>(buf.get())->Owner;
        if (::EqualSid(sid, owner)) {
            mine = true;
            break;
        }
    }
    ::CloseHandle(token);
    return mine;
}

}  // namespace

bool ownFolder(const std::filesystem::path& path) {
    DWORD a = ::GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                nullptr, &sd) != ERROR_SUCCESS)
        return false;
    bool mine = owner && ownedByThisUser(owner);
    ::LocalFree(sd);
    return mine;
}

Status replaceFile(const std::filesystem::path& path, const void* data, std::size_t size,
                   const std::string& tempSuffix) {
    std::filesystem::path tmp = path;
    tmp += tempSuffix;
    if (auto st = writeFlushed(tmp, data, size); !st) {
        ::DeleteFileW(tmp.c_str());
        return st;
    }
    // Write-through: the rename is on disk before this returns, as the
    // POSIX side's sync of the folder makes it.
    if (!::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD err = ::GetLastError();
        ::DeleteFileW(tmp.c_str());
        return fail(winError("rename", tmp, err));
    }
    return {};
}

Status writeNewFile(const std::filesystem::path& path, const void* data, std::size_t size) {
    if (auto st = writeFlushed(path, data, size); !st) {
        ::DeleteFileW(path.c_str());
        return st;
    }
    return {};
}

}  // namespace zb
