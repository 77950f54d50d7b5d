// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One run at a time on an MPC: writes, installs and updates take the same
// lock, a folder made by an atomic mkdir beside the plugin folders. It
// holds the owner's token, the pid of the sshd process that serves its
// connection and the session of its latest command. A run that finds the
// lock waits a few seconds while that connection lives, then gives up
// ("another write to this MPC is running"). An owner whose connection is
// gone can't finish: every process of its last command is stopped, its
// staging folders removed, and the lock taken over. Every later command of
// the run checks the token first, so a run never moves files once another
// took the MPC from it.
#include <string>
#include <utility>

#include "common/result.h"
#include "mpc/ssh.h"

namespace zb {

// What the MPC's tools can do, probed once per connection.
struct mpcTools {
    // BusyBox's unzip reads a zip from standard input ("unzip -"); Info-ZIP's
    // only reads a file.
    bool unzipReadsStdin = false;
};

mpcTools toolsOf(sshClient& c);
// What toolsOf would find, asked inside another command: a script printing
// one line, which noteTools reads (from that command's output, "" when it
// did not come) into what toolsOf tells from then on.
std::string toolsProbe();
void noteTools(sshClient& c, const std::string& line);

class runLock {
public:
    // folder: the folder that holds the plugin folders on the MPC.
    runLock(sshClient* c, std::string folder);
    ~runLock();
    runLock(const runLock&) = delete;
    runLock& operator=(const runLock&) = delete;

    // Takes the lock, waiting for a live owner a few seconds. Once taken,
    // a leftover of an owner that is gone has been cleared. then: a script
    // run in the same command once the lock is taken, saving a round trip;
    // what it did (its output up to thenMost bytes, and the command's
    // status) goes to thenDid. onlyIf: a shell test; when it fails,
    // nothing is taken or made and take fails.
    Status take(const std::string& then = {}, std::size_t thenMost = 0, runResult* thenDid = nullptr,
                const std::string& onlyIf = {});
    bool held() const { return held_; }
    // Gives it back (when the connection still works).
    void release();
    // The script has given it back itself.
    void released() { held_ = false; }

    // A shell snippet for the start of each command of the run: it ends
    // the command with "lost the MPC to another run" on standard error
    // unless the lock is still this run's, and otherwise records the
    // command's session as the one to stop.
    std::string claim() const;
    // A snippet that gives the lock back, removing alsoRemove in the same
    // rm while the lock is still this run's.
    std::string giveBack(const std::string& alsoRemove = {}) const;
    // A name for this run's own staging folder in folder.
    std::string stagingIn(const std::string& folder) const;
    const std::string& path() const { return path_; }
    // What the owner taken over had left unfinished and nobody was told
    // of yet, once, or "".
    std::string takeNote() { return std::exchange(note_, {}); }

private:
    sshClient* c_;
    std::string path_;
    std::string token_;
    bool held_ = false;
    std::string note_;
};

// The marker a move script leaves in the lock while it moves files.
inline constexpr const char* movingMarker = "moving";
// Left beside it once the user was told of the cut moves, so a later run
// does not tell again.
inline constexpr const char* toldMarker = "told";

// What a drop during the moves of a write leaves on the MPC, for the user:
// for the write that takes the MPC over (thisWrite), or for a read.
std::string cutMovesNote(bool thisWrite);

// For a read or a connect: the note when the last write to the plugin
// folders in folder was cut off during its moves and nobody was told yet
// (they are told from now on), else "". Changes nothing else.
Result<std::string> lookForCutMoves(sshClient& c, const std::string& folder);

}  // namespace zb
