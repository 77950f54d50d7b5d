// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/device_import.h"

#include "common/crypto.h"
#include "wav/wav.h"

namespace zb {

// The pin is taken before any table file is written, so each file that add stores is covered from
// the start. When it can't be taken there is no import at all.
Result<deviceImport> deviceImport::begin(library& lib) {
    auto pin = lib.pinTables();
    if (!pin) return fail(pin.error());
    return deviceImport(lib, std::move(*pin));
}

deviceImport::deviceImport(deviceImport&& o) noexcept
    : lib_(o.lib_), pin_(std::move(o.pin_)), fresh_(std::move(o.fresh_)), written_(std::move(o.written_)),
      kept_(o.kept_) {
    // The old object's destructor still runs, and its kept_ is unchanged: with paths left in its
    // list it would delete files that now belong to this import.
    o.written_.clear();
}

deviceImport::~deviceImport() {
    if (kept_) return;
    std::error_code ec;
    for (const auto& p : written_) std::filesystem::remove(p, ec);
}

Status deviceImport::add(const devTable& d) {
    if (d.List < 0 || d.List >= listCount || d.Slot < 0 || d.Slot >= slotCount) return {};
    std::uint8_t b[8];
    if (auto st = secureRandom(b, sizeof b); !st) return st;
    entry e{hexLower(b, sizeof b), d.Name, static_cast<int>(d.Table.Frames.size()), ""};
    Bytes wav = writeWav(d.Table);
    std::filesystem::path p = lib_->tablePath(e.ID);
    if (auto st = writeNewFile(p, wav.data(), wav.size()); !st) return st;
    written_.push_back(std::move(p));
    // A slot given twice takes the later entry, but the earlier file stays in written_, so a
    // dropped import removes both.
    fresh_[static_cast<std::size_t>(d.List)][static_cast<std::size_t>(d.Slot)] = std::move(e);
    return {};
}

Status deviceImport::finish(const std::string& keepAs, std::string* keptAs) {
    // An empty pin_ also marks an import that is used up, as fresh_ is moved out right after the
    // pin goes. A finish refused by keepSet comes before that and can be called again.
    if (!pin_) return fail("the device's tables were taken in already");
    return lib_->update(
        true,
        [&]() -> Status {
            if (!keepAs.empty() && lib_->dirty_) {
                auto kept = lib_->keepSet(keepAs, true);
                if (!kept) return fail("can't keep the unwritten changes as a set: " + kept.error().message);
                if (keptAs) *keptAs = kept->Name;
            }
            // Under the folder lock no other process sweeps, so the pin
            // can go: this change's own sweep then takes the old tables.
            pin_.reset();
            lib_->lists_ = std::move(fresh_);
            lib_->compact();
            lib_->dirty_ = false;
            return {};
        },
        [&](bool saved) { kept_ = saved; });
}

}  // namespace zb
