// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A target on a folder target's files that keeps the default apply and run
// (one file operation after another), for tests of those defaults and of
// what a target is asked to do. Each operation may be overridden.
#include <string>

#include "device/folder_target.h"

namespace zbtest {

class folderFilesTarget : public zb::target {
public:
    explicit folderFilesTarget(const std::string& base) : inner_(base) {}
    void close() override { inner_.close(); }
    zb::Status copyFile(const std::string& from, const std::string& to) override { return inner_.copyFile(from, to); }
    zb::Status remove(const std::string& name) override { return inner_.remove(name); }
    std::string where() const override { return inner_.where(); }
    zb::Status write(const std::string& name, const zb::Bytes& content) override { return inner_.write(name, content); }
    zb::Status reaches(const std::string& name) const override { return inner_.reaches(name); }

protected:
    zb::Result<zb::Bytes> readAtMost(const std::string& name, std::size_t max) override {
        return inner_.read(name, max);
    }

private:
    zb::folderTarget inner_;
};

}  // namespace zbtest
