// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/install_local.h"

#include <fmt/format.h>

#include <ctime>

#include "common/debug_log.h"
#include "common/plugin_folder.h"
#include "common/quote.h"
#include "device/plugin_folder_lock.h"
#include "install/zip_archive.h"
#include "install/zip_names.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/stream_file.h"

namespace zb {

namespace fs = std::filesystem;

namespace {

constexpr const char* stagingName = ".zolt-borva-install";
// Written in the staging folder once the new plugin folder is complete,
// before the old one moves: from then on the swap may be finished.
constexpr const char* readyName = "ready";

// The staging folder goes on every way out, unless it still holds the
// only copy of the old plugin.
class staging {
public:
    explicit staging(fs::path p) : path_(std::move(p)) {}
    ~staging() {
        if (!keep_) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
    staging(const staging&) = delete;
    staging& operator=(const staging&) = delete;
    const fs::path& path() const { return path_; }
    void keep() { keep_ = true; }

private:
    fs::path path_;
    bool keep_ = false;
};

Status writeEntry(const zipArchive& z, std::uint64_t i, const zipEntry& e, const fs::path& dest,
                  std::uint64_t& written) {
    if (auto st = makeFolders(dest.parent_path()); !st) return st;
    auto out = writeStream::create(dest, e.exec ? 0755 : 0644);
    if (!out) return fail(out.error());
    auto copied = z.copyTo(i, *out);
    if (!copied) return fail(copied.error());
    if (auto st = out->close(); !st) return st;
    written = *copied;
    if (debugging()) debugLine(fmt::format("wrote {} ({} bytes)", dest.string(), written));
    return {};
}

// Moves a kept old plugin folder into a new kept folder under root;
// returns its new path. Nothing is made when the move fails.
Result<fs::path> keepOld(const fs::path& old, const fs::path& root) {
    fs::path kept = root / keptFolderName();
    for (int n = 2; pathPresent(kept); ++n) kept = root / (keptFolderName() + "-" + std::to_string(n));
    if (auto st = makeFolders(kept); !st) return fail(st.error());
    fs::path to = kept / pluginFolderName;
    if (auto st = movePath(old, to); !st) {
        std::error_code ec;
        fs::remove(kept, ec);
        return fail(st.error());
    }
    return to;
}

// A path given with a trailing separator still names the folder itself.
fs::path withoutTrailingSeparator(fs::path p) {
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
}

fs::path keptRootOf(const fs::path& parent) {
    // Beside the plugins folder, so the MPC does not take it for a plugin.
    fs::path root = parent.has_relative_path() ? parent.parent_path() : parent;
    return root.empty() ? fs::path(".") : root;
}

// With the plugin folder's lock held: what a run stopped in the middle of
// the swap left in the staging folder is settled, so that the plugin folder
// is there, whole. A run stopped between the two renames is finished when
// the new folder was complete, else rolled back; an old plugin is not kept
// once the plugin folder is in place (a stopped clean-up may have deleted
// half of it). Returns a note for the failure messages of the caller.
Result<std::string> settleStaging(const fs::path& folder, const lineReporter& tell) {
    const fs::path staging = pluginFolderParent(folder) / stagingName;
    const fs::path fresh = staging / pluginFolderName, old = staging / "old";
    if (!pathPresent(staging) || pathPresent(folder)) return std::string();
    if (pathPresent(staging / readyName) && pathPresent(fresh / "plugin.json") && movePath(fresh, folder)) {
        if (tell) tell("an install that was stopped halfway was finished: the new plugin is in " + folder.string());
        return std::string();
    }
    if (!pathPresent(old)) return std::string();
    if (movePath(old, folder)) {
        if (tell)
            tell("an install that was stopped halfway was rolled back: the old plugin is back in " + folder.string());
        return std::string();
    }
    auto moved = keepOld(old, keptRootOf(pluginFolderParent(folder)));
    if (!moved)
        return fail("the old plugin folder kept in " + old.string() + " can't be moved out of the way: " +
                    moved.error().message);
    if (tell) tell("the old plugin folder kept by an earlier install was moved to " + moved->string());
    return "; the old plugin folder kept by an earlier install is in " + moved->string();
}

}  // namespace

Result<std::string> finishStoppedInstall(const fs::path& folderIn, const lineReporter& tell) {
    fs::path folder = withoutTrailingSeparator(folderIn);
    if (!pathPresent(pluginFolderParent(folder) / stagingName)) return std::string();
    // A running install holds the lock and owns its staging folder.
    auto lock = exclusiveLock::tryTakeFolder(pluginFolderParent(folder));
    if (!lock || !*lock) return std::string();
    auto settled = settleStaging(folder, tell);
    if (!settled) return settled;
    if (pathPresent(folder)) {
        std::error_code ec;
        fs::remove_all(pluginFolderParent(folder) / stagingName, ec);
    }
    return settled;
}

std::string keptFolderName() { return ".zolt-borva-kept-" + utcStamp(std::time(nullptr)); }

Result<fs::path> installToDrive(const borvaZip& z, const fs::path& drive, const progressFn& f,
                                const lineReporter& tell) {
    fs::path vst = drive / "VST2 Plugins";
    if (auto st = makeFolders(vst); !st)
        return fail("can't make the VST2 Plugins folder on " + drive.string() + ": " + st.error().message);
    return installToFolder(z, vst / pluginFolderName, f, tell);
}

Result<fs::path> installToFolder(const borvaZip& z, const fs::path& folderIn, const progressFn& f,
                                 const lineReporter& tell) {
    fs::path folder = withoutTrailingSeparator(folderIn);
    fs::path parent = pluginFolderParent(folder);
    fs::path keptRoot = keptRootOf(parent);
    std::string keptNote;
    auto failed = [&](const std::string& why) {
        return fail("installing on " + parent.string() + " failed (" + why + "): nothing was changed" + keptNote);
    };

    auto lock = lockPluginFolder(folder);
    if (!lock) return fail(lock.error());
    if (auto settled = settleStaging(folder, tell); !settled) return failed(settled.error().message);
    else keptNote = *settled;
    {
        std::error_code ec;
        fs::remove_all(parent / stagingName, ec);
        if (ec) return failed("remove " + (parent / stagingName).string() + ": " + ec.message());
    }
    staging stage(parent / stagingName);
    fs::path fresh = stage.path() / pluginFolderName;

    auto archive = zipArchive::open(z.Path);
    if (!archive) return failed(archive.error().message);

    // Every name is checked before anything is written.
    struct planned {
        std::uint64_t index;
        zipEntry e;
        fs::path dest;
    };
    std::vector<planned> plan;
    for (std::uint64_t i = 0; i < archive->count(); ++i) {
        auto e = archive->entry(i);
        if (!e.name.starts_with(z.Prefix)) continue;
        std::string_view rest = std::string_view(e.name).substr(z.Prefix.size());
        if (rest.empty()) continue;
        std::string clean = safeRest(rest);
        if (clean.empty()) return failed("the zip has a bad file name " + zb::quoted(e.name));
        plan.push_back({i, e, fresh / clean});
    }

    if (auto st = makeFolders(fresh); !st) return failed(st.error().message);
    std::uint64_t total = 0;
    for (const auto& p : plan) {
        if (auto st = stopIfInterrupted(); !st) return failed(st.error().message);
        if (p.e.dir) {
            if (auto st = makeFolders(p.dest); !st) return failed(st.error().message);
            continue;
        }
        // A symbolic link is written as a plain file holding its target.
        std::uint64_t written = 0;
        if (auto st = writeEntry(*archive, p.index, p.e, p.dest, written); !st) return failed(st.error().message);
        total += written;
        if (z.Unpacked > 0 && f) f(static_cast<double>(total) / static_cast<double>(z.Unpacked));
    }

    if (!pathPresent(fresh / "plugin.json")) return failed("the plugin folder came out without its plugin.json");
    if (auto st = writeNewFile(stage.path() / readyName, "", 0); !st) return failed(st.error().message);

    // The swap runs whole once begun: an interrupt stops the install only
    // before it.
    if (auto st = stopIfInterrupted(); !st) return failed(st.error().message);
    exitHold hold;
    fs::path old = stage.path() / "old";
    bool movedOld = false;
    if (pathPresent(folder)) {
        if (auto st = movePath(folder, old); !st) return failed(st.error().message);
        movedOld = true;
    }
    if (auto st = movePath(fresh, folder); !st) {
        if (movedOld && !movePath(old, folder)) {
            // Out of the staging folder, which the next install clears.
            auto moved = keepOld(old, keptRoot);
            if (!moved) stage.keep();
            return fail("installing on " + parent.string() + " failed (" + st.error().message +
                        "): the old plugin folder could not be put back and is kept in " +
                        (moved ? *moved : old).string() + keptNote);
        }
        return failed(st.error().message);
    }
    if (debugging()) debugLine("moved " + fresh.string() + " to " + folder.string());
    return folder;
}

std::string installedText(const std::string& version, const std::string& folder, bool usb) {
    if (usb)
        return "ZOLT Borva " + version + " is now installed in " + folder +
               ". After switching your MPC back to Standalone mode, restart it once if ZOLT Borva isn't in the "
               "plugin browser yet (the MPC's internal drive is read when it starts; an SD card or USB drive is "
               "not, so leave it in).";
    return "ZOLT Borva " + version + " is now installed in " + folder +
           " on your MPC. Restart your MPC once so ZOLT Borva appears in the plugin browser.";
}

std::string updatedText(const std::string& oldVersion, const std::string& newVersion, bool usb) {
    if (usb)
        return "ZOLT Borva has been updated from " + oldVersion + " to " + newVersion +
               ". Your wavetables are unchanged. After switching your MPC back to Standalone mode, load ZOLT Borva "
               "on a track to use the new version.";
    return "ZOLT Borva has been updated from " + oldVersion + " to " + newVersion +
           ". Your wavetables are unchanged. Load ZOLT Borva on a track to use the new version.";
}

}  // namespace zb
