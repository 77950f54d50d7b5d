#pragma once
// A run of changes on the MPC in three remote commands, whatever its size:
// sha256sum over every file the run may write (in a few processes side by
// side), so a file already holding its bytes is not sent; one zip of the
// files that differ, sent while they are still being handed over and
// unpacked as it arrives into a staging folder beside the plugin folder;
// then one script that moves them into place, a rename each (mv -f, one per
// destination folder), and removes the files to remove. A small run sends
// its zip with that script, in one. A file that is a copy of another sent
// in the run is copied on the MPC. The run holds the MPC's run lock from
// its digests to its last move and stages in a folder of its own; the
// staging folder goes on every way out but a dropped link, and the next
// run, taking the lock over, removes a leftover. Long scripts go on the
// remote shell's standard input, so no path length breaks them.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "device/target.h"
#include "mpc/run_lock.h"
#include "mpc/ssh.h"
#include "mpc/stored_zip.h"

namespace zb {

class sshTarget;

// "can't WHAT NAME on the MPC: " and what the command said.
Error failedOnMpc(const char* what, const std::string& name, const runResult& r);

class sshRun : public changeRun {
public:
    // keepOrder: carry the changes out in the order of their last change,
    // as apply promises; otherwise grouped by folder, fewer commands.
    sshRun(sshClient* c, sshTarget& t, std::span<const std::string> writes, bool keepOrder);
    ~sshRun() override;
    sshRun(const sshRun&) = delete;
    sshRun& operator=(const sshRun&) = delete;

    Status add(change c) override;
    void barrier() override { ++phase_; }
    Status finish() override;

private:
    struct item {
        bool remove;
        std::string name, path;
        std::string staged;    // its name in the staging folder
        std::string copyFrom;  // staged there by a copy of that staged file
        int phase = 0;         // barriers before it
    };

    // A name in the staging folder for path that no file of this run took.
    std::string stagedName(const std::string& path);

    // Takes the MPC's run lock, once per run.
    Status own();
    Status stop(Error e);
    std::string unpackCommand() const;
    // Runs command with the zip as its input.
    runResult send(const std::string& command);
    void startSending();
    Error sendError(const runResult& r) const;
    std::vector<std::vector<std::size_t>> groups() const;
    // The moves, ending with the lock given back.
    std::string script() const;
    std::size_t scriptOutput() const;
    Error moveError(const runResult& r) const;

    sshClient* c_;
    sshTarget& t_;
    bool keepOrder_;
    runLock lock_;
    std::string staging_;  // this run's own
    bool unzipReadsStdin_ = false;
    std::map<std::string, std::string> have_;  // path on the MPC: its SHA-256 there
    std::vector<item> items_;                  // one per file, in the order of its last change
    int phase_ = 0;
    std::map<std::string, std::size_t> dirs_;  // destination folder: its folder in the zip
    std::map<std::string, int> taken_;         // staged names used, with how often
    int renamed_ = 0;                          // files staged under a plain name
    std::vector<item> sent_;                   // the zip's files, in order
    std::unique_ptr<storedZip> zip_;
    bool sending_ = false;     // the zip goes out as it is made
    std::size_t waiting_ = 0;  // bytes added before it did
    std::thread sender_;
    runResult unpacked_;
    std::optional<Error> broken_;
};

}  // namespace zb
