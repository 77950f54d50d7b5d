// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What this computer knows of the files its writes left on the MPC: per
// file, the SHA-256 of the bytes written (or found there) and the MPC's
// mark of the file as stat printed it then (device, file number, size,
// modification and change times). A run (mpc/ssh_run.h) asks stat for the
// marks of the files it may write, which is cheap; a file whose mark is
// still the one recorded holds the recorded bytes and is not hashed again.
// Any rewrite of a file gives it a new change time, or a new file number
// when it is replaced, so a mark that matches means the bytes are the same.
// That is trusted only where the MPC's file system keeps times finer than
// a second. Records live in a file of their own per MPC address and plugin
// folder; a file that can't be read or is damaged only makes the run hash,
// and several processes may keep them at once (the last save wins; a mark
// that went stale only makes the next run hash that file).
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zb {

// The shell command that prints the marks of the paths, one line each
// ("DEVICE FILE SIZE MODIFIED CHANGED PATH", the times as date, time with
// fractions and zone), following links as sha256sum does; no line for a
// missing file. Paths go as given; each must be absolute.
std::string marksCommand(const std::vector<std::string>& paths);

// The marks in marksCommand's output, by path; a line in no such form, or
// of a path not asked, is left out.
std::map<std::string, std::string> marksOf(const std::string& out, const std::vector<std::string>& asked);

// Whether a mark's times are finer than a second, so that a change within
// the second of a write shows in it.
bool fineMark(const std::string& mark);

// The shell commands that print the real path of each folder (links
// followed, by the shell's own cd and pwd: no process), a line each, an
// empty one for a folder that can't be entered. They leave the shell in /.
std::string realPathsCommand(const std::vector<std::string>& folders);

// The real paths at the start of out, as realPathsCommand printed them, by
// folder (none for an empty line or a line cut short); used gets the
// length of the lines read.
std::map<std::string, std::string> realPathsOf(std::string_view out, const std::vector<std::string>& folders,
                                               std::size_t& used);

// What tells two folders apart, whatever their contents: the device and
// file number in each one's mark, and each one's real path (a folder
// moved, or a link to another drive, changes them); "" when a mark or a
// path is "".
std::string folderIds(const std::string& fromMark, const std::string& fromReal, const std::string& toMark,
                      const std::string& toReal);

class mpcRecords {
public:
    // file: where they are kept; key: what tells this MPC and plugin folder
    // apart from others.
    mpcRecords(std::filesystem::path folder, const std::string& key);

    // The recorded SHA-256 (64 hex digits) of path when its mark is still
    // mark and fine; "" otherwise.
    std::string digestFor(const std::string& path, const std::string& mark);
    // path holds bytes of that digest, with that mark. A mark that isn't
    // fine, or a path no line can hold, is forgotten instead.
    void set(const std::string& path, const std::string& mark, const std::string& digest);
    void forget(const std::string& path);
    // Whether a rename from a staging folder beside the plugin folder was
    // found to reach folder, when the two folders had these ids (see
    // folderIds): a folder that is another drive, or a link to one, gets
    // other ids. Noted by renamesReach.
    bool reachedBefore(const std::string& folder, const std::string& ids);
    void renamesReach(const std::string& folder, const std::string& ids);
    // What a run learnt of the MPC's tools (see mpc/run_lock.h), by name,
    // so that a new connection need not ask again; "" when not known.
    std::string tool(const std::string& name);
    void setTool(const std::string& name, const std::string& what);
    void forgetTools();
    // Whether any record was ever kept here: without one, a run hashes
    // everything in the same command as it reads the marks.
    bool any();
    // Writes them through a temp file and a rename when they changed; a
    // failure only makes the next run hash.
    void save();

private:
    void load();

    struct record {
        std::string mark, digest;
    };
    std::filesystem::path file_;
    bool loaded_ = false, changed_ = false;
    std::map<std::string, record> records_;
    std::map<std::string, std::string> reached_;  // folder: the ids a rename reached it with
    std::map<std::string, std::string> tools_;
};

}  // namespace zb
