#pragma once
// The user's three lists of ten wavetables on this computer. Every
// operation that reads or changes the lists holds mu for its whole length,
// its save included; nothing else is shared between threads.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "library/entry.h"

namespace zb {

namespace fs = std::filesystem;

// $ZOLT_BORVA_WM_DIR, else the user's configuration folder joined with
// "zolt-borva-wavetable-manager".
fs::path libDir();

class library;

// Never fails: a missing or damaged library.json opens as an empty library.
std::unique_ptr<library> openLibrary();
std::unique_ptr<library> openLibrary(const fs::path& dir);

// The library's state as the writer and the window see it.
struct librarySnapshot {
    listSet Lists;
    std::string USB;
    std::string Host;
    bool Dirty = false;
};

class library {
public:
    explicit library(fs::path dir) : dir_(std::move(dir)) {}
    library(const library&) = delete;
    library& operator=(const library&) = delete;

    const fs::path& dir() const { return dir_; }
    fs::path tablePath(const std::string& id) const;

    Result<entry> add(int list, const std::string& path, std::span<const std::uint8_t> bytes);
    Result<zb::table> table(const entry& e) const;
    void remember(const std::string& usb, const std::string& host);
    void setDirty(bool flag);

    Status remove(int list, int slot);
    Status move(int fromList, int fromSlot, int toList, int toPos);
    Status rename(int list, int slot, const std::string& newName);
    Status fromDevice(const std::vector<devTable>& tables);

    // A copy of the lists and settings taken under the lock.
    librarySnapshot snapshot() const;

    // Counts every change of the lists, so a writer can tell whether the
    // lists moved on after it took its snapshot.
    std::uint64_t changes() const;
    // Clears the dirty mark only when no change came after `seen`
    // (a value of changes()); tells whether it did.
    bool setClean(std::uint64_t seen);

private:
    friend std::unique_ptr<library> openLibrary(const fs::path& dir);

    // All of these expect mu to be held.
    Status save();
    int count(int list) const;
    void compact();

    mutable std::mutex mu_;
    fs::path dir_;
    listSet lists_{};
    std::string usb_;
    std::string host_;
    bool dirty_ = false;
    std::uint64_t changes_ = 0;
};

// The wavetable name for a file path or a typed name, the same on every OS.
std::string cleanName(const std::string& s);

}  // namespace zb
