// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/stream_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace zb {

// Streams files through descriptors that writeStream and readStream own, and makes, renames and
// looks up paths. A writer goes from create through its writes to close, which reports errors the
// destructor would drop; the destructor closes only what is still open. Reads and writes that a
// signal broke off are repeated.
Result<writeStream> writeStream::create(const std::filesystem::path& path, unsigned mode) {
    // O_NOFOLLOW: a link where a new file should go is never written through.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd < 0) return fail(osError("open", path, errno));
    return writeStream(fd, path);
}

writeStream::~writeStream() {
    if (fd_ >= 0) ::close(fd_);
}

Status writeStream::write(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(osError("write", path_, errno));
        }
        // write may take only part, so the rest is offered again.
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Status writeStream::close() {
    int r = ::close(fd_);
    // Cleared even after a failed close, so the destructor does not close the number again.
    fd_ = -1;
    if (r != 0) return fail(osError("close", path_, errno));
    return {};
}

Result<readStream> readStream::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(osError("open", path, errno));
    return readStream(fd, path);
}

readStream::~readStream() {
    if (fd_ >= 0) ::close(fd_);
}

// May give fewer bytes than buf holds before the end is reached, so callers go on until 0. An
// empty buf gives 0 as well.
Result<std::size_t> readStream::read(std::span<std::uint8_t> buf) {
    for (;;) {
        ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(osError("read", path_, errno));
    }
}

Status readStream::rewind() {
    if (::lseek(fd_, 0, SEEK_SET) != 0) return fail(osError("seek", path_, errno));
    return {};
}

// Tries the folder first and turns to its parents only on ENOENT. For "a/b/c" with just "a" there,
// c fails, the call for "a/b" makes b, and c is tried again.
Status makeFolders(const std::filesystem::path& p) {
    if (::mkdir(p.c_str(), 0755) == 0) return {};
    int err = errno;
    if (err == EEXIST) {
        struct stat st {};
        // stat follows links, so a link to a folder counts as one.
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return fail(osError("mkdir", p, ENOTDIR));
    }
    // Ends the recursion at the root or an empty path, which have no parent left to make.
    if (err != ENOENT || !p.has_relative_path() || p.parent_path() == p) return fail(osError("mkdir", p, err));
    if (auto st = makeFolders(p.parent_path()); !st) return st;
    // Another process may have made it in the meantime.
    if (::mkdir(p.c_str(), 0755) == 0 || errno == EEXIST) return {};
    return fail(osError("mkdir", p, errno));
}

Status movePath(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(osError("rename " + from.string(), to, errno));
    return {};
}

Result<std::filesystem::path> makeTempFolder(const std::string& prefix) {
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) return fail("can't find the temporary folder: " + ec.message());
    std::string tmpl = (tmp / (prefix + "XXXXXX")).string();
    // mkdtemp overwrites the X's in place, so tmpl holds the final name afterwards.
    if (!::mkdtemp(tmpl.data())) return fail(osError("mkdtemp", tmpl, errno));
    return std::filesystem::path(tmpl);
}

bool pathPresent(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace zb
