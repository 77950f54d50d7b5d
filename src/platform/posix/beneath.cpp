// SPDX-License-Identifier: GPL-3.0-or-later
// Files and folders reached inside a chosen folder without leaving it.
// openat2 keeps every step, links within included, beneath the folder;
// where the kernel has none, no link is followed at all.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <string>
#include <vector>

namespace zb {

namespace {

// Opens files and lists folders named by a path relative to a chosen root, and refuses a path that
// leads outside it. Both public calls go through openBeneathFd, which checks the names, opens the
// root and lets openWithout continue from that descriptor. ownedFd closes what it holds when a
// later step fails; take hands the descriptor on once a fileReader or a directory stream owns it.
// Failures travel as errno until beneathError or osError turns them into text.
class ownedFd {
public:
    explicit ownedFd(int fd) : fd_(fd) {}
    ownedFd(const ownedFd&) = delete;
    ownedFd& operator=(const ownedFd&) = delete;
    ~ownedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int take() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// One component that names an entry. Iterating "/a" yields "/" first and "a/" ends with an empty
// part, so both are refused, as is "a/../b".
bool plainName(const std::string& n) { return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos; }

// The descriptor, or -1 with errno set.
int openWithout(int dir, const std::filesystem::path& relative, int flags) {
    std::string rel = relative.empty() ? std::string(".") : relative.string();
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOCTTY);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
    // ENOSYS: an older kernel; EPERM: a sandbox that forbids the call.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
#endif
    // The loop closes the descriptor of each step it leaves behind; a duplicate keeps the caller's
    // dir out of that. For an empty relative path the duplicate itself is the result.
    int at = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (at < 0) return -1;
    std::vector<std::string> parts;
    for (const auto& p : relative) parts.push_back(p.string());
    // For "a/b/c", a and b are opened as folders and c with the caller's flags, each relative to
    // the one before.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        int next = ::openat(at, parts[i].c_str(),
                            (last ? flags : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        // Saved because close may overwrite errno, which the caller reads.
        int err = errno;
        ::close(at);
        if (next < 0) {
            errno = err;
            return -1;
        }
        at = next;
    }
    return at;
}

Error beneathError(const std::string& op, const std::filesystem::path& relative, int err) {
    std::string name = relative.empty() ? std::string(".") : relative.filename().string();
    // openat2 gives EXDEV when a step would leave the folder; openBeneathFd passes the same code
    // for a name it refuses itself.
    if (err == EXDEV) return Error{"it leads outside the chosen folder"};
    if (err == ELOOP) return Error{"it is a link, which is not followed"};
    return osError(op, name, err);
}

Result<int> openBeneathFd(const std::filesystem::path& root, const std::filesystem::path& relative, int flags) {
    // Must come before the walk: the step-by-step fallback would follow ".." out of the folder.
    for (const auto& p : relative)
        if (!plainName(p.string())) return fail(beneathError("open", relative, EXDEV));
    // The root itself may be reached through links; the limits start below it.
    ownedFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return fail(osError("open", root.filename(), errno));
    int fd = openWithout(dir.get(), relative, flags);
    if (fd < 0) return fail(beneathError("open", relative, errno));
    return fd;
}

}  // namespace

Result<fileReader> fileReader::openBeneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                                           fileMark* mark) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait; the type check below then
    // refuses it.
    auto opened = openBeneathFd(root, relative, O_RDONLY | O_NONBLOCK);
    if (!opened) return fail(opened.error());
    ownedFd fd(*opened);
    std::filesystem::path name = relative.filename();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(osError("stat", name, errno));
    if (S_ISDIR(st.st_mode)) return fail(osError("read", name, EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(name.string() + " is not a file");
    // Taken from the open descriptor, so the mark describes the very file the reader gets. Times
    // are in nanoseconds: 2 s and 5 ns give 2000000005.
    if (mark)
        *mark = {true,
                 static_cast<std::uint64_t>(st.st_dev),
                 static_cast<std::uint64_t>(st.st_ino),
                 static_cast<std::uint64_t>(st.st_size),
                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                 static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec};
    return fileReader(fd.take(), static_cast<std::uint64_t>(st.st_size), name);
}

Result<std::vector<folderItem>> listBeneath(const std::filesystem::path& root, const std::filesystem::path& relative) {
    auto opened = openBeneathFd(root, relative, O_RDONLY | O_DIRECTORY);
    if (!opened) return fail(opened.error());
    ownedFd fd(*opened);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd.get()), ::closedir);
    if (!dir) return fail(beneathError("list", relative, errno));
    // The stream owns the descriptor only once fdopendir has succeeded; without this, both would
    // close it.
    fd.take();
    std::vector<folderItem> items;
    // readdir returns null at the end and on failure alike, and only errno tells them apart, so it
    // is cleared here and after each entry added.
    errno = 0;
    while (dirent* d = ::readdir(dir.get())) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = d->d_type;
        // Some file systems leave the type out. If the lookup fails too, the entry is listed as
        // neither folder nor link.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        items.push_back({std::move(name), type == DT_DIR, type == DT_LNK});
        errno = 0;
    }
    if (errno != 0) return fail(beneathError("list", relative, errno));
    return items;
}

}  // namespace zb
