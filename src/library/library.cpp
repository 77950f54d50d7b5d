#include "library/library.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>

#include "common/crypto.h"
#include "library/library_json.h"
#include "platform/config_dir.h"
#include "platform/files.h"
#include "wav/wav.h"

namespace zb {

namespace {

Result<std::string> newID() {
    std::uint8_t b[8];
    if (auto st = secureRandom(b, sizeof b); !st) return fail(st.error());
    return hexLower(b, sizeof b);
}

void compactList(slotList& list) {
    std::size_t to = 0;
    for (std::size_t from = 0; from < list.size(); ++from)
        if (list[from]) {
            if (from != to) {
                list[to] = std::move(list[from]);
                list[from].reset();
            }
            ++to;
        }
}

}  // namespace

fs::path libDir() {
    if (const char* d = std::getenv("ZOLT_BORVA_WM_DIR"); d && d[0] != '\0') return fs::path(d);
    return userConfigDir().value_or(fs::path(".")) / "zolt-borva-wavetable-manager";
}

std::unique_ptr<library> openLibrary() { return openLibrary(libDir()); }

std::unique_ptr<library> openLibrary(const fs::path& dir) {
    auto lib = std::make_unique<library>(dir);
    std::error_code ec;
    fs::create_directories(dir / "tables", ec);  // a failure shows at the first write
    if (auto text = readFile(dir / "library.json")) {
        librarySnapshot s = decodeLibrary(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
        lib->lists_ = std::move(s.Lists);
        lib->usb_ = std::move(s.USB);
        lib->host_ = std::move(s.Host);
        lib->dirty_ = s.Dirty;
    }
    lib->compact();
    return lib;
}

fs::path library::tablePath(const std::string& id) const { return dir_ / "tables" / (id + ".wav"); }

int library::count(int list) const {
    int n = 0;
    for (const auto& s : lists_[static_cast<std::size_t>(list)]) n += s.has_value();
    return n;
}

void library::compact() {
    for (auto& l : lists_) compactList(l);
}

Status library::save() {
    std::string text = encodeLibrary(librarySnapshot{lists_, usb_, host_, dirty_});
    return replaceFile(dir_ / "library.json", text.data(), text.size());
}

librarySnapshot library::snapshot() const {
    std::lock_guard lock(mu_);
    return librarySnapshot{lists_, usb_, host_, dirty_};
}

Result<entry> library::add(int list, const std::string& path, std::span<const std::uint8_t> bytes) {
    if (list < 0 || list >= listCount) return fail("no such list");
    auto t = readWav(bytes);
    if (!t) return fail(t.error());
    Bytes wav = writeWav(*t);

    std::lock_guard lock(mu_);
    if (count(list) >= slotCount)
        return fail(fmt::format("USER {} is full (ten wavetables): remove one first", list + 1));
    auto id = newID();
    if (!id) return fail(id.error());
    entry e{*id, cleanName(path), static_cast<int>(t->Frames.size()), t->Note};
    if (auto st = writeNewFile(tablePath(e.ID), wav.data(), wav.size()); !st) return fail(st.error());
    auto& slots = lists_[static_cast<std::size_t>(list)];
    slots[static_cast<std::size_t>(count(list))] = e;
    dirty_ = true;
    ++changes_;
    if (auto st = save(); !st) return fail(st.error());
    return e;
}

Result<zb::table> library::table(const entry& e) const {
    auto bytes = readFile(tablePath(e.ID));
    if (!bytes) return fail("the copy of " + e.Name + " on this computer is missing: remove it and add it again");
    return readWav(*bytes);
}

void library::remember(const std::string& usb, const std::string& host) {
    std::lock_guard lock(mu_);
    if (!usb.empty()) usb_ = usb;
    if (!host.empty()) host_ = host;
    (void)save();
}

std::uint64_t library::changes() const {
    std::lock_guard lock(mu_);
    return changes_;
}

bool library::setClean(std::uint64_t seen) {
    std::lock_guard lock(mu_);
    if (changes_ != seen) return false;
    dirty_ = false;
    (void)save();
    return true;
}

void library::setDirty(bool flag) {
    std::lock_guard lock(mu_);
    dirty_ = flag;
    (void)save();
}

}  // namespace zb
