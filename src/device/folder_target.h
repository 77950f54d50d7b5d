// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The target for a plugin folder the computer can open directly (an MPC
// drive over USB, or any folder the user picks). Its first change, apply or
// run takes the plugin folder's lock (device/plugin_folder_lock.h) and holds
// it until the target is closed or goes, so two writes never mix their
// files, not even by comparing bytes that the other is changing; reads take
// no lock. Every file is written as a temp file beside it and renamed into
// place, so a file is never copied under its final name, whatever file
// system a folder on the way is a link to.
//
// A change compares before it reads: a missing file or one of another size
// is written without reading it. Given a records folder (keepRecordsIn),
// the target keeps there, per plugin folder, the digest and the file
// system's mark (device, file number, size, modification and change times)
// of every file it wrote or found equal; a file whose mark is still the one
// kept, with the digest of the new bytes, is left untouched without being
// read. That is trusted only where the file system keeps times finer than
// a second; elsewhere the bytes are compared as before. The records are
// saved when the target closes or goes, under the plugin folder's lock, so
// no other write of this program changes a file meanwhile.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/crypto.h"

#include "device/target.h"
#include "platform/files.h"

namespace zb {

class folderTarget : public target {
public:
    explicit folderTarget(std::string base) : base_(std::move(base)) {}
    ~folderTarget() override;
    folderTarget(const folderTarget&) = delete;
    folderTarget& operator=(const folderTarget&) = delete;

    // Saves the records and releases the plugin folder's lock.
    void close() override;
    Status copyFile(const std::string& from, const std::string& to) override;
    Status remove(const std::string& name) override;
    std::string where() const override { return base_; }
    Status write(const std::string& name, const Bytes& content) override;
    Status reaches(const std::string& name) const override;
    Status apply(std::span<const change> changes) override;
    std::unique_ptr<changeRun> startRun(std::span<const std::string> writes) override;
    void keepRecordsIn(const std::filesystem::path& folder) override;

    // The name resolved lexically against the base, or the refusal of a
    // name that leaves the folder holding the plugin folder.
    Result<std::filesystem::path> p(const std::string& name) const;

protected:
    Result<Bytes> readAtMost(const std::string& name, std::size_t max) override;

private:
    // Takes the plugin folder's lock before the first change; a failure to
    // get it is kept, so every later change fails at once with it too.
    Status hold();

    // One change of apply, the lock held.
    Status applyOne(const change& c);
    // Puts content in place at path, making missing folders, the lock held.
    Status put(const std::filesystem::path& path, const Bytes& content);
    // The records of this plugin folder, read once; left empty when they
    // can't be read.
    void loadRecords();
    void saveRecords();
    // The new record of a file just written or found equal to content.
    void remember(const std::filesystem::path& path, const Sha256& digest);

    struct record {
        fileMark mark;
        Sha256 digest;
    };

    std::string base_;
    std::optional<std::filesystem::path> recordsFile_;
    bool recordsLoaded_ = false, recordsChanged_ = false;
    std::map<std::string, record> records_;  // by the file's full path
    std::optional<exclusiveLock> lock_;
    std::optional<Error> lockFailed_;
};

}  // namespace zb
