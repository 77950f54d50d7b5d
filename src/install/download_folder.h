#pragma once
#include <filesystem>

#include "common/result.h"

namespace zb {

// A fresh "zolt-borva-download-..." folder in the system's temporary
// folder, removed with all it holds when the object goes.
class downloadFolder {
public:
    static Result<downloadFolder> make();
    downloadFolder(downloadFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    downloadFolder& operator=(downloadFolder&&) = delete;
    downloadFolder(const downloadFolder&) = delete;
    ~downloadFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    explicit downloadFolder(std::filesystem::path p) : path_(std::move(p)) {}
    std::filesystem::path path_;
};

}  // namespace zb
