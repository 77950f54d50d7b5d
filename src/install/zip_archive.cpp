// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/zip_archive.h"

#include <vector>

#include "common/lower_first.h"
#include "install/libzip.h"

namespace zb {

namespace {

// Only called once an archive is open, that is after libzip() succeeded.
const libzipFunctions& api() { return **libzip(); }

// The text belongs to e, so it is copied into s before zip_error_fini releases it.
std::string zipErrorText(int code) {
    zip_error_t e;
    api().zip_error_init_with_code(&e, code);
    std::string s = lowerFirst(api().zip_error_strerror(&e));
    api().zip_error_fini(&e);
    return s;
}

struct fileCloser {
    void operator()(zip_file_t* f) const { api().zip_fclose(f); }
};
using zipFile = std::unique_ptr<zip_file_t, fileCloser>;

// MS-DOS attribute bit of a folder.
constexpr std::uint32_t dosDirectory = 0x10;
// The file type in a Unix mode as zip stores it, on every system.
constexpr std::uint32_t unixType = 0170000;
// Compared with the whole type field, not tested as a bit: a block device, 0060000, has the folder
// bit set too.
constexpr std::uint32_t unixFolder = 0040000;
constexpr std::uint32_t unixLink = 0120000;

}  // namespace

// zip_discard closes without writing anything back, in keeping with the read-only open.
void zipArchive::closer::operator()(struct zip* z) const { api().zip_discard(z); }

Result<zipArchive> zipArchive::open(const std::filesystem::path& path) {
    if (auto loaded = libzip(); !loaded) return fail(loaded.error());
    int err = 0;
    // libzip takes UTF-8 names on every system.
    auto name = path.u8string();
    zip_t* z = api().zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY, &err);
    if (!z) return fail("open " + path.string() + ": " + zipErrorText(err));
    zipArchive a;
    a.z_.reset(z);
    zip_int64_t n = api().zip_get_num_entries(z, 0);
    // A negative count is an error value and would turn into a huge unsigned number, so it becomes
    // 0.
    a.count_ = n > 0 ? static_cast<std::uint64_t>(n) : 0;
    return a;
}

// Has no error return: name, size and attributes are asked for separately, and a query that fails
// leaves its fields at their defaults.
zipEntry zipArchive::entry(std::uint64_t i) const {
    zipEntry e;
    // Raw names: the bytes as stored, not guessed from a code page.
    if (const char* name = api().zip_get_name(z_.get(), i, ZIP_FL_ENC_RAW)) e.name = name;
    zip_stat_t st;
    api().zip_stat_init(&st);
    // The valid bits tell which stat fields were filled in; without ZIP_STAT_SIZE the size stays
    // 0.
    if (api().zip_stat_index(z_.get(), i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) e.size = st.size;
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (api().zip_file_get_external_attributes(z_.get(), i, 0, &opsys, &attr) == 0) {
        if (opsys == ZIP_OPSYS_UNIX) {
            // The Unix mode sits in the upper 16 bits: 0x81ED0000 gives 0100755, a regular file
            // with execute bits.
            std::uint32_t mode = attr >> 16;
            e.dir = (mode & unixType) == unixFolder;
            e.symlink = (mode & unixType) == unixLink;
            e.exec = (mode & 0111) != 0;
        } else if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS || opsys == ZIP_OPSYS_VFAT) {
            e.dir = (attr & dosDirectory) != 0;
        }
    }
    // Applies whatever system made the entry, and is the only folder sign for systems not handled
    // above.
    if (!e.name.empty() && e.name.back() == '/') e.dir = true;
    return e;
}

// Stops at the limit or the end of the data, whichever comes first; a longer entry is cut without
// an error. f closes the entry on every return.
Result<std::string> zipArchive::readSome(std::uint64_t i, std::size_t limit) const {
    zipFile f(api().zip_fopen_index(z_.get(), i, 0));
    if (!f) return fail(lowerFirst(api().zip_strerror(z_.get())));
    std::string out;
    char buf[65536];
    while (out.size() < limit) {
        zip_int64_t n = api().zip_fread(f.get(), buf, std::min(sizeof buf, limit - out.size()));
        if (n < 0) return fail(lowerFirst(api().zip_file_strerror(f.get())));
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Works in pieces of 256 KiB, so a large entry needs no more memory than a small one. Pieces
// before a failure have already gone to out. The total counts unpacked bytes.
Result<std::uint64_t> zipArchive::copyTo(std::uint64_t i, writeStream& out) const {
    zipFile f(api().zip_fopen_index(z_.get(), i, 0));
    if (!f) return fail(lowerFirst(api().zip_strerror(z_.get())));
    std::uint64_t total = 0;
    std::vector<std::uint8_t> buf(1 << 18);
    for (;;) {
        zip_int64_t n = api().zip_fread(f.get(), buf.data(), buf.size());
        if (n < 0) return fail(lowerFirst(api().zip_file_strerror(f.get())));
        if (n == 0) break;
        if (auto st = out.write(std::span(buf).first(static_cast<std::size_t>(n))); !st) return fail(st.error());
        total += static_cast<std::uint64_t>(n);
    }
    return total;
}

}  // namespace zb
