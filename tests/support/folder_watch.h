// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What happens to the files of some folders, seen through inotify: which
// were opened or read, and which written in place or put there by a rename
// or a creation. It sees every process, also those of a simulated MPC,
// whose drives are folders of this machine.
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace zbtest {

class folderWatch {
public:
    explicit folderWatch(const std::vector<std::filesystem::path>& folders,
                         std::uint32_t mask = IN_ACCESS | IN_MODIFY | IN_MOVED_TO | IN_CREATE)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const auto& f : folders)
            if (::inotify_add_watch(fd_, f.c_str(), mask) < 0) ok_ = false;
    }
    ~folderWatch() { ::close(fd_); }
    folderWatch(const folderWatch&) = delete;
    folderWatch& operator=(const folderWatch&) = delete;
    bool ok() const { return fd_ >= 0 && ok_; }

    // Every event so far, as "read NAME", "opened NAME" or "wrote NAME".
    std::set<std::string> events() {
        std::set<std::string> out;
        alignas(inotify_event) char buf[1 << 16];
        for (;;) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return out;
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len)
                    out.insert(std::string(e->mask & IN_ACCESS ? "read " : e->mask & IN_OPEN ? "opened " : "wrote ") +
                               e->name);
                p += sizeof(inotify_event) + e->len;
            }
        }
    }

private:
    int fd_;
    bool ok_ = true;
};

// Whether an event of folderWatch is about one of the slots' own files.
inline bool isSlotFile(const std::string& event) {
    const std::string name = event.substr(event.find(' ') + 1);
    return name.starts_with("U") || name.starts_with("user_wt_U") || name.starts_with("user_name_U") ||
           name == "names.txt" || name == "ids.txt";
}

}  // namespace zbtest
