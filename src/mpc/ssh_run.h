// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A run of changes on the MPC in two remote commands, whatever its size:
// sha256sum over every file the run may write (in a few processes side by
// side), so a file already holding its bytes is not sent; then one zip of
// the files that differ, sent while they are still being handed over and
// unpacked as it arrives into a staging folder beside the plugin folder,
// whose last file is the script that moves them into place, run by the same
// command once every file is whole: a rename each (mv -f, one per
// destination folder, those of one step side by side), and the removals.
// A file that is a copy of another sent in the run is copied on the MPC.
// The run holds the MPC's run lock from its digests to its last move and
// stages in a folder of its own; the staging folder goes on every way out
// but a dropped link, and the next run, taking the lock over, removes a
// leftover. Long scripts go on the remote shell's standard input, so no
// path length breaks them.
//
// The protocol, command by command. The first takes the run lock
// (mpc/run_lock.h) and goes on in the same command; each later one starts
// with the lock's claim, which ends it with "lost the MPC to another run"
// on standard error once another run took the MPC.
// - Reads (when a target reads files just before the run, readAhead):
//   only when the plugin folder is there, tested before the lock is taken;
//   filesCommand's output (mpc/batch_output.h), a blank line and "read".
// - Marks (when records are kept, mpc/mpc_records.h): stat's line for the
//   plugin folder and each path asked, then "marks". A file whose mark and
//   record match is not hashed. No line for the folder means stat can't
//   tell: every file is hashed.
// - Digests: a script that hashes the regular files among the paths asked
//   ("[ -f ]": a FIFO in a file's place would keep sha256sum reading) and
//   prints "end" last. Its output is sha256sum's lines, read by digestsOf
//   (mpc/batch_output.h), BusyBox's or GNU's form; a missing file has none.
//   It follows the marks in the first command when no record was kept yet,
//   else comes on its own for the files the records don't vouch for, if
//   any. No "end", or a status other than 0, fails the run before anything
//   is sent.
// - Unpacking: the zip (mpc/stored_zip.h, stored entries, names "N/base"
//   with N a destination folder's number) on standard input; "rm -rf" of
//   the staging folder, then "unzip -o - -d STAGING/x" where unzip reads
//   standard input (BusyBox's, found by mpcTools), else "cat > STAGING/u.zip"
//   and "unzip -o STAGING/u.zip -d STAGING/x" (Info-ZIP's). unzip names each
//   file before it writes it ("inflating: " or "extracting: ", read by
//   lastUnpacked), so on a failure the last name is the file that failed.
//   Any failure removes the staging folder and exits 1. Then "u", and the
//   moves, sourced from the zip's last file ("m").
// - Moves: "mkdir -p" of the destinations; a probe hard link from the
//   staging folder into each destination, printing "apart N" and giving up
//   when ln says "cross-device" (mv across drives would copy, and a copy cut
//   short would stand under the file's name); "cp -f" of the copies,
//   printing "copy N" (N the first item of that cp) when one fails; the
//   marker "moving" in the run lock; then one "mv -f" or "rm -f" per group
//   of one kind in one folder, the groups of one step (between barriers)
//   side by side and all waited for, "echo ." after each in turn, and on a
//   failed mv a line "left NAME" per staged file still there; with records
//   kept, "marks" and the new marks of the files written; last the staging
//   folder and the lock go. A run that sends nothing takes the lock in
//   this same command, or runs the moves on their own once it holds it.
// Tools relied on: a POSIX sh (functions, $((...)), set --, ${f##*/}),
// cat, mkdir, rm, mv, cp, ln, sha256sum and unzip, and what the run
// lock uses besides; stat ("-L -c", BusyBox's or GNU's) spares hashing
// where it works.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "device/target.h"
#include "mpc/mpc_records.h"
#include "mpc/run_lock.h"
#include "mpc/ssh.h"
#include "mpc/stored_zip.h"

namespace zb {

// "can't WHAT NAME on the MPC: " and what the command said.
Error failedOnMpc(const char* what, const std::string& name, const runResult& r);

// The folder that holds the plugin folder at base (its absolute
// "/"-separated path on the MPC): where runs stage their files and take the
// MPC's run lock.
std::string pluginsFolderOf(const std::string& base);

// Files a target reads just before a run: read in the run's first command,
// once the MPC is taken, and only when the plugin folder is there, so the
// reads cost no command of their own.
struct readAhead {
    std::vector<std::string> paths;  // absolute, without line feeds
    std::size_t max = 0;             // bytes a file may hold
    // Set by the run: took, once the command ran holding the MPC; whole
    // when it read them all, and then each path's bytes, nullopt where no
    // regular file is.
    bool took = false;
    bool whole = false;
    std::vector<std::optional<Bytes>> got;
};

class sshRun : public changeRun {
public:
    // base: the plugin folder's absolute path on the MPC; names resolve
    // against it as a target's do. noteFound gets what taking the MPC's run
    // lock found, once per run. keepOrder: carry the changes out in the
    // order of their last change, as apply promises; otherwise grouped by
    // folder, fewer commands. records: what earlier writes left on this
    // MPC (mpc/mpc_records.h), kept up to date by the run; null: every
    // file is hashed. absent: filled with the paths asked that stat found
    // missing as the run began, less those the run writes; a removal of
    // one of them is dropped, there being nothing to remove. reads: files
    // read in the first command (see readAhead); a run whose reads did not
    // come whole is ended.
    sshRun(sshClient* c, std::string base, std::function<void(std::string)> noteFound,
           std::span<const std::string> writes, bool keepOrder, mpcRecords* records = nullptr,
           std::set<std::string>* absent = nullptr, readAhead* reads = nullptr);
    ~sshRun() override;
    sshRun(const sshRun&) = delete;
    sshRun& operator=(const sshRun&) = delete;

    Status add(change c) override;
    void barrier() override { ++phase_; }
    bool prefetch(change& c) override;
    Status finish() override;

private:
    struct item {
        bool remove;
        std::string name, path;
        std::string staged;    // its name in the staging folder
        std::string copyFrom;  // staged there by a copy of that staged file
        int phase = 0;         // barriers before it
        std::string digest;    // of its bytes, when records are kept
    };

    // A name in the staging folder for path that no file of this run took.
    std::string stagedName(const std::string& path);
    // Puts c's bytes (loaded now if need be) in the zip under a new staged
    // name for path, which it gives; an error ends the run.
    Result<std::string> stage(const std::string& path, change& c);

    // Takes the MPC's run lock, once per run, running then in the same
    // command (see runLock::take).
    Status own(const std::string& then = {}, std::size_t thenMost = 0, runResult* thenDid = nullptr,
               const std::string& onlyIf = {});
    // A script printing sha256sum's lines of the regular files among paths,
    // in several processes side by side; order gets the order of its lines
    // and most grows by their size.
    std::string hashScript(const std::vector<std::string>& paths, std::vector<std::string>& order,
                           std::size_t& most) const;
    // Keeps what the moves' output says of the files now in place, and of
    // the folders they went to.
    void recordMoved(const std::string& out);
    // With files staged: the staging folder's parent, then each folder a
    // file of the run goes to.
    std::vector<std::string> movedFolders() const;
    Status stop(Error e);
    std::string unpackCommand() const;
    // Runs command with the zip as its input.
    runResult send(const std::string& command);
    void startSending();
    Error sendError(const runResult& r) const;
    // Ends the run with sendError's error.
    Status sendFailed(const runResult& r);
    std::vector<std::vector<std::size_t>> groups() const;
    // A group's mv or rm, failing as a whole; a failed mv tells the files
    // it left ("left NAME").
    std::string groupCommand(const std::vector<std::size_t>& gr) const;
    // The moves, ending with the lock given back.
    std::string script() const;
    std::size_t scriptOutput() const;
    // The ids of the staging folder's parent and folder as the run began
    // (see folderIds); "" when stat told neither.
    std::string reachIds(const std::string& folder) const;
    Error moveError(const runResult& r) const;

    sshClient* c_;
    std::string base_;
    std::function<void(std::string)> noteFound_;
    bool keepOrder_;
    mpcRecords* records_;
    std::map<std::string, std::string> marks_;  // path on the MPC: its mark as the run began
    std::map<std::string, std::string> reals_;  // folder on the MPC: its real path then
    std::set<std::string> ownAbsent_;
    std::set<std::string>* absent_;  // ownAbsent_ when the caller keeps none
    runLock lock_;
    std::string staging_;  // this run's own
    bool unzipReadsStdin_ = false;
    bool toolsRecorded_ = false;  // what unzip can do came from the records
    std::map<std::string, std::string> have_;  // path on the MPC: its SHA-256 there
    std::vector<item> items_;                  // one per file, in the order of its last change
    int phase_ = 0;
    std::map<std::string, std::size_t> dirs_;  // destination folder: its folder in the zip
    std::map<std::string, int> taken_;         // staged names used, with how often
    int renamed_ = 0;                          // files staged under a plain name
    std::vector<item> sent_;                   // the zip's files, in order
    struct prefetched {
        std::string staged, digest;
    };
    std::map<std::string, prefetched> prefetched_;  // path on the MPC: sent ahead of its add
    std::unique_ptr<storedZip> zip_;
    bool sending_ = false;     // the zip goes out as it is made
    std::size_t waiting_ = 0;  // bytes added before it did
    std::thread sender_;
    runResult unpacked_;
    std::optional<Error> broken_;
};

}  // namespace zb
