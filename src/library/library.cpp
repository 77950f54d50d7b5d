// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/library.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <utility>

#include "common/crypto.h"
#include "library/library_json.h"
#include "platform/config_dir.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/stream_file.h"
#include "wav/wav.h"

namespace zb {

namespace {

Result<std::string> newID() {
    std::uint8_t b[8];
    if (auto st = secureRandom(b, sizeof b); !st) return fail(st.error());
    return hexLower(b, sizeof b);
}

// The largest device WAV file: 256 frames of 2048 floats and its header.
constexpr std::size_t tableLimit = 44 + std::size_t(frameLimit) * frameLen * 4;

// Names the library file kept aside while the lists still come from it.
constexpr const char* keptAsideMarker = "kept-aside.txt";

void removeQuietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// library.json.damaged-<UTC time>, with a count added when that is taken.
Result<fs::path> moveAside(const fs::path& file) {
    // The stamp is taken once, so the loop varies only the count: .damaged-S is tried first, then
    // .damaged-S-2, .damaged-S-3 and so on until a name is free.
    const std::string stamp = utcStamp(std::time(nullptr));
    fs::path aside = file;
    aside += std::string(".damaged-") + stamp;
    for (int n = 2; !pathAbsent(aside); ++n) {
        aside = file;
        aside += fmt::format(".damaged-{}-{}", stamp, n);
    }
    if (auto st = movePath(file, aside); !st) return fail(st.error());
    return aside;
}

// Closes the gaps and keeps the order: with A, B and C in slots 0, 2 and 4, A stays, B goes to 1
// and C to 2. Since to never passes from, no entry is overwritten before it has been moved.
void compactList(slotList& list) {
    std::size_t to = 0;
    for (std::size_t from = 0; from < list.size(); ++from)
        if (list[from]) {
            // An entry already in place must be skipped, or the reset below would empty the slot
            // it stands in.
            if (from != to) {
                list[to] = std::move(list[from]);
                // Moving out of an optional leaves it engaged with a moved-from entry, so the slot
                // has to be emptied here or it would still count as filled.
                list[from].reset();
            }
            ++to;
        }
}

}  // namespace

fs::path libDir() {
    // A variable that is set but empty counts as not set.
    if (const char* d = std::getenv("ZOLT_BORVA_WM_DIR"); d && d[0] != '\0') return fs::path(d);
    return userConfigDir().value_or(fs::path(".")) / "zolt-borva-wavetable-manager";
}

std::unique_ptr<library> openLibrary() { return openLibrary(libDir()); }

std::unique_ptr<library> openLibrary(const fs::path& dir) {
    auto lib = std::make_unique<library>(dir);
    std::error_code ec;
    fs::create_directories(dir / "tables", ec);  // a failure shows at the first write
    std::lock_guard lock(lib->mu_);
    // Without the folder lock the library still opens, but a damaged file is not moved aside and
    // nothing is swept. A failed refresh rules out the sweep too: the lists would not show what
    // library.json names, and tables still in use would look unlisted.
    auto held = folderLock::take(dir);
    // What can't be read stays in warning(); the library opens empty then.
    if (lib->refresh(held.has_value()) && held) lib->sweep();
    return lib;
}

fs::path library::tablePath(const std::string& id) const { return dir_ / "tables" / (id + ".wav"); }

// In a compacted list this is also the index of the first free slot, which add relies on. The list
// number is not checked here, so callers must do that first.
int library::count(int list) const {
    int n = 0;
    for (const auto& s : lists_[static_cast<std::size_t>(list)]) n += s.has_value();
    return n;
}

void library::compact() {
    for (auto& l : lists_) compactList(l);
}

// Each failure returns before the lists or known_ are touched. Readers that ignore the result,
// such as snapshot, therefore answer with the lists as they last stood.
Status library::refresh(bool locked) const {
    const fs::path file = dir_ / "library.json";
    auto bytes = readFileUpTo(file, libraryJsonMax);
    // Only an absent file means an empty library. One that exists but can't be opened goes on to
    // the refusal below, so that no save replaces it.
    if (!bytes && pathAbsent(file)) {
        // Without known_ the lists are left alone: they are either still empty or were recovered
        // from a damaged file that has since been moved aside, and are then the only decoded copy.
        if (known_) {
            if (lists_ != listSet{}) ++changes_;
            // Removed by hand or by another process: nothing is listed now.
            lists_ = {};
            usb_.clear();
            host_.clear();
            dirty_ = false;
            known_.reset();
        }
        return {};
    }
    if (!bytes) {
        std::string why = fmt::format("the library file {} can't be read ({})", file.string(), bytes.error().message);
        // Once known_ is set the lists still hold what was last read, so a warning that the
        // library opens empty would not be true.
        if (!toldUnreadable_ && !known_) {
            toldUnreadable_ = true;
            if (!warning_.empty()) warning_ += "; ";
            warning_ += why + ": the library opens empty and nothing is saved until it can be read";
        }
        return fail(why + ": it was left as it is and nothing was saved");
    }
    std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // The same bytes as last time bring nothing new, so this object's own saves are not decoded
    // again and do not count as a change from outside.
    if (known_ && *known_ == text) return {};

    std::string problem;
    librarySnapshot s = decodeLibrary(text, &problem);
    if (!problem.empty()) {
        // Saving over it would lose what could not be read: keep it aside,
        // under a name that says so and never replaces an earlier copy.
        if (!locked) return fail(fmt::format("the library file {} is damaged ({})", file.string(), problem));
        // The text is decoded before the move, so s still holds what could be read when the file
        // is no longer under its name.
        auto aside = moveAside(file);
        if (!aside)
            return fail(fmt::format("the library file {} is damaged ({}) and can't be moved aside ({}): nothing was saved",
                                    file.string(), problem, aside.error().message));
        // Until the lists change, a write must not put them in place of a
        // device's wavetables; every process must know, so it is a file.
        std::string named = aside->string() + "\n";
        (void)replaceFile(dir_ / keptAsideMarker, named.data(), named.size(), fmt::format(".{}.tmp", thisProcessID()));
        bool any = false;
        for (const auto& l : s.Lists)
            for (const auto& e : l) any = any || e.has_value();
        if (!warning_.empty()) warning_ += "; ";
        warning_ += fmt::format("the library file was damaged ({}): it was kept as {} and the library {}", problem,
                                aside->string(), any ? "opened with what could be read" : "starts empty");
    }
    if (lists_ != s.Lists) ++changes_;
    lists_ = std::move(s.Lists);
    usb_ = std::move(s.USB);
    host_ = std::move(s.Host);
    dirty_ = s.Dirty;
    // decodeLibrary keeps each entry at its place in the file, so null or dropped slots leave gaps
    // that have to be closed before count can serve as an index.
    for (auto& l : lists_) compactList(l);
    // After a damaged file known_ must stay empty. library.json is then absent, and with known_
    // set the next refresh would take that for a removal and clear the recovered lists.
    if (problem.empty()) known_ = std::move(text);
    else known_.reset();
    return {};
}

Status library::save() {
    std::string text = encodeLibrary(librarySnapshot{lists_, usb_, host_, dirty_});
    // Each process its own temp file: another one may be saving beside it
    // where the folder lock does not hold (a file system without locks).
    auto st = replaceFile(dir_ / "library.json", text.data(), text.size(), fmt::format(".{}.tmp", thisProcessID()));
    // Set only after a write that succeeded: after a failed one, known_ still describes the file
    // that is on disk.
    if (st) known_ = std::move(text);
    return st;
}

Status library::update(bool ofLists, const std::function<Status()>& change, const std::function<void(bool)>& after) {
    std::lock_guard lock(mu_);
    auto held = folderLock::take(dir_);
    if (!held) return fail(held.error());
    if (auto st = refresh(true); !st) return st;
    // Copied after the refresh, so undoing a failed change goes back to what another process saved
    // and not to the older lists this object held before.
    librarySnapshot before{lists_, usb_, host_, dirty_};
    Status st = change();
    if (st) st = save();
    if (st && ofLists) {
        ++changes_;
        removeQuietly(dir_ / keptAsideMarker);
    }
    // The old values are back before after runs, so a callback that removes a new table file does
    // so when the lists no longer name it.
    if (!st) {
        lists_ = std::move(before.Lists);
        usb_ = std::move(before.USB);
        host_ = std::move(before.Host);
        dirty_ = before.Dirty;
    }
    if (after) after(st.has_value());
    // The sweep waits for the save: until then library.json on disk may still name the tables this
    // change dropped.
    if (st && ofLists) sweep();
    return st;
}


std::string library::keptAsideWarning() const {
    std::lock_guard lock(mu_);
    auto held = folderLock::take(dir_);
    if (auto st = refresh(held.has_value()); !st) {
        const fs::path file = dir_ / "library.json";
        // The file is read again to tell the two failures apart. If it can't be read, the message
        // speaks of writing to the device; if it can, refresh's own message about the damage is
        // passed on.
        auto bytes = readFileUpTo(file, libraryJsonMax);
        if (!bytes)
            return fmt::format("the library file {} can't be read ({}): nothing is written from it until it can "
                               "be read",
                               file.string(), bytes.error().message);
        return st.error().message;
    }
    // The marker is read from the folder and not from this object's state, so a file moved aside
    // by another process or an earlier run is reported too. When it can't be read there is no
    // warning.
    auto named = readFileUpTo(dir_ / keptAsideMarker, 1 << 16);
    if (!named) return {};
    std::string aside(reinterpret_cast<const char*>(named->data()), named->size());
    while (!aside.empty() && (aside.back() == '\n' || aside.back() == '\r')) aside.pop_back();
    return fmt::format(
        "the library came from a damaged library file, kept as {}, and may lack wavetables: change it first (read "
        "your MPC, add or load wavetables) so that writing does not replace the MPC's wavetables with it",
        aside);
}

librarySnapshot library::snapshot() const {
    std::lock_guard lock(mu_);
    auto held = folderLock::take(dir_);
    (void)refresh(held.has_value());
    return librarySnapshot{lists_, usb_, host_, dirty_};
}

librarySnapshot library::snapshot(std::uint64_t& changes) const {
    std::lock_guard lock(mu_);
    auto held = folderLock::take(dir_);
    (void)refresh(held.has_value());
    // Taken under the same lock as the lists. A separate call to changes() could refresh in
    // between and pair a newer number with older lists, and setClean would then accept a change
    // the snapshot never held.
    changes = changes_;
    return librarySnapshot{lists_, usb_, host_, dirty_};
}

std::uint64_t library::changes() const {
    std::lock_guard lock(mu_);
    auto held = folderLock::take(dir_);
    (void)refresh(held.has_value());
    return changes_;
}

bool library::setClean(std::uint64_t seen) {
    bool clean = false;
    (void)update(false, [&]() -> Status {
        // update has refreshed by now, so lists saved by another process are already counted. With
        // seen at 5 and one such change the counter is 6, and the failure returned here skips the
        // save.
        if (changes_ != seen) return fail("the lists changed");
        dirty_ = false;
        clean = true;
        return {};
    });
    return clean;
}

std::string library::warning() {
    std::lock_guard lock(mu_);
    return std::exchange(warning_, std::string());
}

Result<entry> library::add(int list, const std::string& path, std::span<const std::uint8_t> bytes) {
    // A WAV or a .wt file, whatever its name.
    return add(list, path, [bytes] { return readWavetable(bytes); });
}

Result<entry> library::add(int list, const std::string& path, const std::function<Result<zb::table>()>& decode) {
    if (list < 0 || list >= listCount) return fail("no such list");
    auto t = decode();
    if (!t) return fail(t.error());
    // Encoding also happens before the lock, so other threads and processes don't wait for it.
    Bytes wav = writeWav(*t);

    entry e;
    // Set only after the write succeeded. When the list is full e.ID is still empty, and the last
    // callback must not remove anything.
    bool written = false;
    auto st = update(
        true,
        [&]() -> Status {
            // Checked under the lock and after the refresh, because another process may have
            // filled the last slot in the meantime.
            if (count(list) >= slotCount)
                return fail(fmt::format("USER {} is full (ten wavetables): remove one first", list + 1));
            auto id = newID();
            if (!id) return fail(id.error());
            e = entry{*id, cleanName(path), static_cast<int>(t->Frames.size()), t->Note};
            // The file is written before the entry is listed and saved, so library.json never
            // names a new table whose file was not stored.
            if (auto st = writeNewFile(tablePath(e.ID), wav.data(), wav.size()); !st) return st;
            written = true;
            // count gives the first free slot: with three wavetables in slots 0 to 2, the new one
            // goes to 3.
            lists_[static_cast<std::size_t>(list)][static_cast<std::size_t>(count(list))] = e;
            dirty_ = true;
            return {};
        },
        [&](bool saved) {
            // Unlisted, the new file would only take room.
            if (!saved && written) removeQuietly(tablePath(e.ID));
        });
    if (!st) return fail(st.error());
    return e;
}

Result<zb::table> library::table(const entry& e) const {
    auto bytes = readFileUpTo(tablePath(e.ID), tableLimit);
    if (!bytes && pathAbsent(tablePath(e.ID)))
        return fail("the copy of " + e.Name +
                    " on this computer is missing: read it from your MPC again, or remove it");
    Result<zb::table> t = bytes ? readWav(*bytes) : Result<zb::table>(fail(bytes.error()));
    if (t) return t;
    // Where the entry stands now, for the user to find it.
    std::string where;
    {
        // Searches the lists as last taken in, without a refresh. An entry that is no longer
        // listed leaves where empty, and the message then names no slot.
        std::lock_guard lock(mu_);
        for (int l = 0; l < listCount && where.empty(); ++l)
            for (int k = 0; k < slotCount; ++k)
                if (const auto& s = lists_[std::size_t(l)][std::size_t(k)]; s && s->ID == e.ID) {
                    where = fmt::format(" (USER {} slot {})", l + 1, k + 1);
                    // This leaves only the inner loop; the outer one stops because where is no
                    // longer empty.
                    break;
                }
    }
    return fail(fmt::format("the copy of {}{} on this computer is damaged ({}): remove it and add it again", e.Name,
                            where, t.error().message));
}

void library::remember(const std::string& usb, const std::string& host) {
    (void)update(false, [&]() -> Status {
        // An empty argument leaves that setting as it was, so a call can change just one of the
        // two.
        if (!usb.empty()) usb_ = usb;
        if (!host.empty()) host_ = host;
        return {};
    });
}

void library::setDirty(bool flag) {
    (void)update(false, [&]() -> Status {
        // Sets the mark whatever the change counter says; setClean is the call that compares it
        // first.
        dirty_ = flag;
        return {};
    });
}

}  // namespace zb
