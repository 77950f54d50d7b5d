// SPDX-License-Identifier: GPL-3.0-or-later
// rand_s, the system's secure random source, is declared only when asked
// for before the first include of stdlib.h.
#define _CRT_RAND_S

#include "platform/stream_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/lower_first.h"
#include "platform/windows/win_text.h"

namespace zb {

namespace {

// Messages stay lower case; the system's texts start with a capital.
Error crtError(const std::string& op, const std::filesystem::path& path, int err) {
    return Error{op + " " + pathText(path) + ": " + lowerFirst(std::strerror(err))};
}

}  // namespace

// The second argument is ignored here. A file already at the path is emptied, and the returned
// stream owns the descriptor.
Result<writeStream> writeStream::create(const std::filesystem::path& path, unsigned) {
    // Binary mode keeps the runtime from turning "\n" into "\r\n"; _O_NOINHERIT keeps the
    // descriptor from child processes.
    int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return fail(crtError("open", path, errno));
    return writeStream(fd, path);
}

writeStream::~writeStream() {
    // Already -1 after close(). An error from this _close is lost, so a caller who needs to know
    // calls close() first.
    if (fd_ >= 0) ::_close(fd_);
}

Status writeStream::write(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        // _write returns an int, so a piece must stay below 2 GiB: 2.5 GiB goes out as 1, 1 and
        // 0.5.
        unsigned chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(data.size());
        int n = ::_write(fd_, data.data(), chunk);
        if (n < 0) return fail(crtError("write", path_, errno));
        // A short write is no error; the loop goes on with the rest.
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Status writeStream::close() {
    int r = ::_close(fd_);
    // Cleared even when _close failed, so the destructor doesn't close the same number again.
    fd_ = -1;
    if (r != 0) return fail(crtError("close", path_, errno));
    return {};
}

Result<readStream> readStream::open(const std::filesystem::path& path) {
    int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return fail(crtError("open", path, errno));
    return readStream(fd, path);
}

readStream::~readStream() {
    if (fd_ >= 0) ::_close(fd_);
}

// Makes a single _read, which may return less than buf holds; 0 means the end of the file, or an
// empty buf.
Result<std::size_t> readStream::read(std::span<std::uint8_t> buf) {
    unsigned chunk = buf.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(buf.size());
    int n = ::_read(fd_, buf.data(), chunk);
    if (n < 0) return fail(crtError("read", path_, errno));
    return static_cast<std::size_t>(n);
}

Status readStream::rewind() {
    // _lseeki64 returns the new position, so success is 0 here.
    if (::_lseeki64(fd_, 0, SEEK_SET) != 0) return fail(crtError("seek", path_, errno));
    return {};
}

Status makeFolders(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    // Folders that already exist leave ec clear, so they are no failure.
    if (ec) return fail(Error{"mkdir " + pathText(p) + ": " + lowerFirst(ec.message())});
    return {};
}

Status movePath(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING: the destination must not exist.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return fail(winError("rename " + pathText(from), to, ::GetLastError()));
    return {};
}

Result<std::filesystem::path> makeTempFolder(const std::string& prefix) {
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) return fail("can't find the temporary folder: " + lowerFirst(ec.message()));
    // Only a name already taken leads to another attempt; other errors return at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // An unforeseeable name, so nobody prepares one in the way.
        unsigned int r[2] = {};
        if (::rand_s(&r[0]) != 0 || ::rand_s(&r[1]) != 0) return fail("the system's random source failed");
        // Two numbers of eight hex digits and the NUL: 0x1a and 0xff give "0000001a000000ff".
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%08x%08x", r[0], r[1]);
        auto p = tmp / (prefix + suffix);
        // Fails on an existing name, so success means this call made the folder.
        if (::CreateDirectoryW(p.c_str(), nullptr)) return p;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return fail(winError("mkdir", p, ::GetLastError()));
    }
    return fail("can't make a temporary folder in " + pathText(tmp));
}

// Any failed query counts as not present, denied access included, where pathAbsent() is false as
// well.
bool pathPresent(const std::filesystem::path& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace zb
