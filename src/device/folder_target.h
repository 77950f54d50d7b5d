#pragma once
// The target for a plugin folder the computer can open directly (an MPC
// drive over USB, or any folder the user picks).
#include <filesystem>
#include <string>

#include "device/target.h"

namespace zb {

class folderTarget : public target {
public:
    explicit folderTarget(std::string base) : base_(std::move(base)) {}

    void close() override {}
    Status copyFile(const std::string& from, const std::string& to) override;
    Status remove(const std::string& name) override;
    std::string where() const override { return base_; }
    Status write(const std::string& name, const Bytes& content) override;
    Status reaches(const std::string& name) const override;

    // The name resolved lexically against the base, or the refusal of a
    // name that leaves the folder holding the plugin folder.
    Result<std::filesystem::path> p(const std::string& name) const;

protected:
    Result<Bytes> readAtMost(const std::string& name, std::size_t max) override;

private:
    std::string base_;
};

}  // namespace zb
