// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user's three lists of ten wavetables on this computer. Every
// operation that reads or changes the lists holds mu for its whole length,
// its save included; nothing else is shared between threads. Several
// processes may share one library folder: each operation also holds an
// advisory lock on the folder, first takes in what another process saved,
// and keeps a change only once it is saved (a failed save undoes it and
// removes the table files it wrote). A library.json that can't be read is
// never replaced: a damaged one is first moved aside, one that can't be
// opened blocks every change. A table file is deleted only while no write
// holds the tables pinned; what a killed run or a pinned write left behind
// is swept by the next change of the lists (or the next opening) that can.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "library/entry.h"
#include "library/sets.h"
#include "library/snapshot.h"
#include "platform/files.h"

namespace zb {

namespace fs = std::filesystem;

// $ZOLT_BORVA_WM_DIR, else the user's configuration folder joined with
// "zolt-borva-wavetable-manager".
fs::path libDir();

class library;

// Never fails: a missing or damaged library.json opens as an empty library
// (a damaged one with what could be read), and warning() says why.
std::unique_ptr<library> openLibrary();
std::unique_ptr<library> openLibrary(const fs::path& dir);

// Why an operation naming a wavetable by its id was refused.
inline constexpr const char* movedOn = "that wavetable is no longer in that slot";

class library {
public:
    explicit library(fs::path dir) : dir_(std::move(dir)) {}
    library(const library&) = delete;
    library& operator=(const library&) = delete;

    const fs::path& dir() const { return dir_; }
    fs::path tablePath(const std::string& id) const;

    Result<entry> add(int list, const std::string& path, std::span<const std::uint8_t> bytes);
    // The same, with the decoding left to the caller; it runs before the
    // lock is taken, after the list number is checked.
    Result<entry> add(int list, const std::string& path, const std::function<Result<zb::table>()>& decode);
    // Takes no lock while reading; a damaged file's message names its list
    // and slot and says what to do.
    Result<zb::table> table(const entry& e) const;
    void remember(const std::string& usb, const std::string& host);
    void setDirty(bool flag);

    // With an id, each is refused unchanged (movedOn) when the slot no
    // longer holds that wavetable: the caller acts on lists it saw earlier.
    Status remove(int list, int slot, const std::string& id = {});
    Status move(int fromList, int fromSlot, int toList, int toPos, const std::string& id = {});
    Status rename(int list, int slot, const std::string& newName, const std::string& id = {});
    // All of tables at once, through a deviceImport.
    Status fromDevice(const std::vector<devTable>& tables);

    // A copy of the lists and settings taken under the lock, after taking
    // in what another process saved.
    librarySnapshot snapshot() const;
    // The same, with changes() at the moment it was taken.
    librarySnapshot snapshot(std::uint64_t& changes) const;

    // Counts every change of the lists, also one taken in from another
    // process, so a writer can tell whether the lists moved on after it
    // took its snapshot.
    std::uint64_t changes() const;
    // Clears the dirty mark only when no change came after `seen`
    // (a value of changes()); tells whether it did.
    bool setClean(std::uint64_t seen);

    // What the user must be told about library.json (moved aside, can't be
    // read), once: empty afterwards and when all is well.
    std::string warning();

    // Why the lists must not replace a device's wavetables: they came from
    // a damaged library.json (kept aside under the name given) and nobody
    // changed them since, in any process, or library.json can't be read.
    // Empty when all is well.
    std::string keptAsideWarning() const;

    // Held by a write for its whole length, taken before its snapshot: no
    // process deletes a table file meanwhile, so every file the snapshot
    // names stays readable until the write ends.
    Result<fileLock> pinTables() const;

    // Sets (library/sets.h), each named as setName makes it. saveSet keeps
    // the lists as they are now under a name no set has yet; loadSet puts a
    // set's lists in place of these, which leaves unwritten changes as any
    // edit does; deleteSet removes one. Each answers the set as it stands
    // (deleteSet: none), or fails, changing nothing, with the name's
    // refusal, "there is no set named <name>" (save: "there is already a
    // set named <name>"), or the file system's error.
    Result<setInfo> saveSet(const std::string& name);
    Result<setInfo> loadSet(const std::string& name);
    Status deleteSet(const std::string& name);
    // Every set, by name; one whose description can't be read says why in
    // its Problem. None when the library has no sets folder yet.
    Result<std::vector<setInfo>> sets() const;

private:
    friend std::unique_ptr<library> openLibrary(const fs::path& dir);
    friend class deviceImport;

    // These three and refresh expect mu to be held.
    Status save();
    int count(int list) const;
    void compact();
    // Takes in library.json when it differs from what this object last read
    // or wrote; fails only when the file exists but can't be read or moved
    // aside. Moving aside needs the folder lock (`locked`).
    Status refresh(bool locked) const;
    // Takes mu and the folder lock and refreshes, then runs change under
    // them, saves, and puts everything back when either fails. after(saved)
    // runs last, still under them. A saved change counts in changes() when
    // it is one of the lists.
    Status update(bool ofLists, const std::function<Status()>& change, const std::function<void(bool)>& after = {});
    // Under mu and the folder lock, after a refresh that succeeded: deletes
    // the table files that neither the lists nor a kept-aside library file
    // name, when no write holds them pinned, and the temp files of saves
    // whose process is gone.
    void sweep() const;
    // Under mu and the folder lock: keeps lists_ as the set `name` (already
    // made by setName); with `another`, a name that is taken gets " 2",
    // " 3", ... instead of a refusal.
    Result<setInfo> keepSet(const std::string& name, bool another);

    mutable std::mutex mu_;
    fs::path dir_;
    // Mirrors library.json, so readers that only look refresh it too.
    mutable listSet lists_{};
    mutable std::string usb_;
    mutable std::string host_;
    mutable bool dirty_ = false;
    // library.json's bytes as last read or written; nullopt when absent.
    mutable std::optional<std::string> known_;
    mutable std::string warning_;
    // An unreadable library.json is told once, not at every refresh.
    mutable bool toldUnreadable_ = false;
    mutable std::uint64_t changes_ = 0;
};

// The wavetable name for a file path or a typed name, the same on every OS.
std::string cleanName(const std::string& s);

}  // namespace zb
