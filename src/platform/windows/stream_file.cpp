#include "platform/stream_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/crypto.h"
#include "common/lower_first.h"

namespace zb {

namespace {

// Messages stay lower case; the system's texts start with a capital.
std::string lowered(std::string s) {
    s = lowerFirst(std::move(s));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
    return s;
}

Error crtError(const std::string& op, const std::filesystem::path& path, int err) {
    return Error{op + " " + path.string() + ": " + lowered(std::strerror(err))};
}

Error winError(const std::string& op, const std::filesystem::path& path, DWORD err) {
    return Error{op + " " + path.string() + ": " + lowered(std::system_category().message(static_cast<int>(err)))};
}

}  // namespace

Result<writeStream> writeStream::create(const std::filesystem::path& path, unsigned) {
    int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return fail(crtError("open", path, errno));
    return writeStream(fd, path);
}

writeStream::~writeStream() {
    if (fd_ >= 0) ::_close(fd_);
}

Status writeStream::write(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        unsigned chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(data.size());
        int n = ::_write(fd_, data.data(), chunk);
        if (n < 0) return fail(crtError("write", path_, errno));
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Status writeStream::close() {
    int r = ::_close(fd_);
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

Result<std::size_t> readStream::read(std::span<std::uint8_t> buf) {
    unsigned chunk = buf.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(buf.size());
    int n = ::_read(fd_, buf.data(), chunk);
    if (n < 0) return fail(crtError("read", path_, errno));
    return static_cast<std::size_t>(n);
}

Status readStream::rewind() {
    if (::_lseeki64(fd_, 0, SEEK_SET) != 0) return fail(crtError("seek", path_, errno));
    return {};
}

Status makeFolders(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    if (ec) return fail(Error{"mkdir " + p.string() + ": " + lowered(ec.message())});
    return {};
}

Status movePath(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING: the destination must not exist.
    if (!::MoveFileExW(from.c_str(), to.c_str(), 0)) return fail(winError("rename " + from.string(), to, ::GetLastError()));
    return {};
}

Result<std::filesystem::path> makeTempFolder(const std::string& prefix) {
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) return fail("can't find the temporary folder: " + lowered(ec.message()));
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::uint8_t r[6];
        if (auto st = secureRandom(r, sizeof r); !st) return fail(st.error());
        auto p = tmp / (prefix + hexLower(r, sizeof r));
        if (::CreateDirectoryW(p.c_str(), nullptr)) return p;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return fail(winError("mkdir", p, ::GetLastError()));
    }
    return fail("can't make a temporary folder in " + tmp.string());
}

bool pathPresent(const std::filesystem::path& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace zb
