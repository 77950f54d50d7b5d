// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Takes a device's wavetables into the library one at a time: each is
// stored as its table file as soon as it is read, so no more than the one
// at hand is held in memory, and finish() then puts them all into the lists
// in one step. The library is unchanged until then; a failure, or an import
// dropped unfinished, removes every table file it wrote. It holds the
// tables pinned meanwhile, so no sweep deletes a file not yet listed.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "library/library.h"

namespace zb {

class deviceImport {
public:
    static Result<deviceImport> begin(library& lib);
    deviceImport(deviceImport&& o) noexcept;
    deviceImport& operator=(deviceImport&&) = delete;
    ~deviceImport();

    // Stores d's table; a slot outside the lists is left out, and a slot
    // given again takes the later table.
    Status add(const devTable& d);
    // Replaces the lists with what was added and clears the dirty mark.
    // Once only. With keepAs (a name setName made), lists that hold
    // unwritten changes are first kept as a set of that name (a taken name
    // gets a number), named in keptAs; when they can't be, nothing changes.
    Status finish(const std::string& keepAs = {}, std::string* keptAs = nullptr);

private:
    deviceImport(library& lib, fileLock pin) : lib_(&lib), pin_(std::move(pin)) {}

    library* lib_;
    std::optional<fileLock> pin_;
    listSet fresh_{};
    std::vector<std::filesystem::path> written_;
    bool kept_ = false;
};

}  // namespace zb
