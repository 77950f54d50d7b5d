// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The plugin folder on the MPC's own file system, reached over SSH. Contents
// pass through a command's standard input or output, so the MPC needs only
// a POSIX shell and cat, mkdir, mv, rm, cp, ln, wc, unzip and
// sha256sum.
// Single operations are one remote command each; apply and runs go as an
// sshRun: a handful of commands for any number of files. A run expected
// next (expectRun) starts with the reads just before it, in its first
// command. Given a records
// folder, runs keep there what they wrote (mpc/mpc_records.h), so a file
// still as it was written is not hashed again.
#include <filesystem>
#include <optional>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "common/reporters.h"
#include "device/target.h"
#include "mpc/mpc_records.h"
#include "mpc/ssh.h"

namespace zb {

class sshTarget : public target {
public:
    // base: the plugin folder's absolute "/"-separated path on the MPC.
    sshTarget(sshClientPtr c, std::string base) : c_(std::move(c)), base_(std::move(base)) {}

    void close() override;
    Status copyFile(const std::string& from, const std::string& to) override;
    Status remove(const std::string& name) override;
    std::string where() const override { return "the MPC: " + base_; }
    Status write(const std::string& name, const Bytes& content) override;
    Status reaches(const std::string& name) const override;
    Status apply(std::span<const change> changes) override;
    // In one command, sizes first: a file that is not a regular file, or
    // whose size changed on the way, is read alone as read does.
    std::vector<Result<Bytes>> readAll(std::span<const std::string> names, std::size_t max = textFileMax) override;
    std::unique_ptr<changeRun> startRun(std::span<const std::string> writes) override;
    void expectRun(std::span<const std::string> writes) override;
    void keepRecordsIn(const std::filesystem::path& folder) override;
    // A write's note when taking the MPC found one, else whether the last
    // write was cut off during its moves (a read's note).
    std::string takeNote() override;

    // Where a note that a run finds goes at once, rather than waiting for
    // takeNote.
    void tellNotes(lineReporter tell) { tell_ = std::move(tell); }
    // For a run: what taking the MPC's run lock found.
    void noteFound(std::string note);

    // The name resolved lexically against the base, or the refusal of a
    // name that leaves the folder holding the plugin folder.
    Result<std::string> p(const std::string& name) const;
    // The folder that holds the plugin folder, where runs stage their files
    // and take the MPC's run lock.
    std::string pluginsFolder() const;

    // The commands, exactly as they go to the MPC.
    static std::string writeCommand(const std::string& path, std::size_t size);
    static std::string copyCommand(const std::string& from, const std::string& to);

protected:
    Result<Bytes> readAtMost(const std::string& name, std::size_t max) override;

private:
    runResult runOn(const std::string& command, std::span<const std::uint8_t> input = {}, bool withInput = false);

    sshClientPtr c_;
    std::string base_;
    lineReporter tell_;
    std::string note_;
    std::optional<mpcRecords> records_;
    // Paths the last run found missing and did not write (see sshRun).
    std::set<std::string> absent_;
    bool looked_ = false;  // the MPC was asked, or a run took it
    // The writes expected next, and the run started ahead for them by a
    // read. Last: it goes first, while the connection and the records it
    // uses are still there.
    std::vector<std::string> expected_;
    std::vector<std::string> startedFor_;
    std::unique_ptr<changeRun> started_;
};

}  // namespace zb
