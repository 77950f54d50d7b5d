#pragma once
// The target for a plugin folder the computer can open directly (an MPC
// drive over USB, or any folder the user picks). Its first change, apply or
// run takes the plugin folder's lock (device/plugin_folder_lock.h) and holds
// it until the target is closed or goes, so two writes never mix their
// files, not even by comparing bytes that the other is changing; reads take
// no lock. Every file is written as a temp file beside it and renamed into
// place, so a file is never copied under its final name, whatever file
// system a folder on the way is a link to.
#include <filesystem>
#include <optional>
#include <string>

#include "device/target.h"
#include "platform/files.h"

namespace zb {

class folderTarget : public target {
public:
    explicit folderTarget(std::string base) : base_(std::move(base)) {}

    // Releases the plugin folder's lock.
    void close() override { lock_.reset(); }
    Status copyFile(const std::string& from, const std::string& to) override;
    Status remove(const std::string& name) override;
    std::string where() const override { return base_; }
    Status write(const std::string& name, const Bytes& content) override;
    Status reaches(const std::string& name) const override;
    Status apply(std::span<const change> changes) override;
    std::unique_ptr<changeRun> startRun(std::span<const std::string> writes) override;

    // The name resolved lexically against the base, or the refusal of a
    // name that leaves the folder holding the plugin folder.
    Result<std::filesystem::path> p(const std::string& name) const;

protected:
    Result<Bytes> readAtMost(const std::string& name, std::size_t max) override;

private:
    // Takes the plugin folder's lock before the first change; a failure to
    // get it is kept, so every later change fails at once with it too.
    Status hold();

    std::string base_;
    std::optional<exclusiveLock> lock_;
    std::optional<Error> lockFailed_;
};

}  // namespace zb
