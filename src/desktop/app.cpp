// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/app.h"

#include <fmt/format.h>

#include <csignal>

#include "desktop/on_exit.h"
#include "mpc/ssh.h"
#include "mpc/usb_discovery.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "wav/resample.h"
#include "wav/wav.h"

namespace zb {

namespace {

pageLimits limitsForPage() {
    return {listCount,
            slotCount,
            static_cast<int>(nameMax),
            frameLen,
            frameLimit,
            droppedFileLimit,
            // The folder name the drives are searched for.
            std::filesystem::path(pluginFolderOn("")).filename().string(),
            static_cast<int>(minFrameSizeAsked),
            static_cast<int>(maxPeriod)};
}

}  // namespace

App::App(std::unique_ptr<library> lib, appOptions o)
    : lib_(std::move(lib)), opt_(std::move(o)), spec(std::make_shared<const slotSpec>(defaultSpec())) {}

App::~App() = default;

void App::started(shellHost& h) {
    {
        std::lock_guard lock(mu);
        ctx = &h;
    }
    watcher = std::jthread([this](std::stop_token stop) { watch(std::move(stop)); });
}

shellHost* App::host() {
    std::lock_guard lock(mu);
    return ctx;
}

void App::send(std::string_view event, double progress, const std::string& line) {
    if (auto* h = host()) h->emit(event, validText(progressEvent(progress, line)));
}

void App::notice(const std::string& text) {
    if (auto* h = host()) h->emit("notice", validText(json{{"text", text}}));
}

std::optional<connection> App::current() {
    std::lock_guard lock(mu);
    return conn;
}

void App::replaceSpec(slotSpec s) {
    auto fresh = std::make_shared<const slotSpec>(std::move(s));
    std::map<std::string, std::string> gone;
    std::lock_guard lock(mu);
    spec = std::move(fresh);
    gone.swap(preview);
}

std::vector<std::string> App::roots() { return opt_.driveRoots ? opt_.driveRoots() : driveRoots(); }

std::filesystem::path App::knownHosts() const {
    return opt_.knownHosts.empty() ? knownHostsIn(lib_->dir()) : opt_.knownHosts;
}

// Runs on the window's main thread: only what this object holds, never the
// library's lock, which a console command may hold for a while.
std::string App::closeQuestion() {
    std::lock_guard lock(mu);
    if (writing) return "A write to your MPC is still running. Close anyway?";
    if (busy) return "An install on your MPC is still running. Close anyway?";
    if (shownDirty) return "Your changes haven't been written to your MPC. Close anyway?";
    return "";
}

libView App::view() {
    libView v;
    v.Conn = current();
    std::uint64_t version = 0;
    librarySnapshot s = lib_->snapshot(version);
    v.Version = static_cast<std::int64_t>(version);
    {
        std::lock_guard lock(mu);
        shown = version;
        shownDirty = s.Dirty;
    }
    for (std::size_t l = 0; l < s.Lists.size(); ++l) {
        auto& rows = v.Lists[l].emplace();
        for (const auto& e : s.Lists[l])
            if (e) rows.push_back(row{e->ID, e->Name, e->Frames, e->Note, pathAbsent(lib_->tablePath(e->ID))});
    }
    v.USB = std::move(s.USB);
    v.Host = std::move(s.Host);
    v.Max = static_cast<int>(nameMax);
    v.Dirty = s.Dirty;
    v.Limits = limitsForPage();
    return v;
}

libView App::Library() { return view(); }

std::string App::KeptAside() {
    std::string w = lib_->keptAsideWarning();
    return w.empty() ? w : sentence(w);
}

Result<addResult> App::Add(int list) { return AddWithFrameSize(list, 0); }

Result<addResult> App::AddWithFrameSize(int list, int frameSize) {
    if (frameSize != 0)
        if (auto st = checkAskedFrameSize(frameSize); !st) return fail(st.error());
    shellHost* h = host();
    if (!h) return fail("the window is not ready");
    auto files = h->chooseFiles(fmt::format("Add wavetables to USER {}", list + 1),
                                fileFilter{"Wavetables (*.wav, *.wt)", {"*.wav", "*.WAV", "*.wave", "*.wt", "*.WT"}});
    if (!files) return fail(files.error());
    // Only the headers and the frames taken are read: a huge or endless
    // file costs little and is refused with a message.
    return addFiles(list, *files, [frameSize](const std::string& path) {
        return readWavetableFile(std::filesystem::path(path), std::size_t(frameSize));
    });
}

addResult App::addFiles(int list, const std::vector<std::string>& paths,
                        const std::function<Result<table>(const std::string& path)>& decode) {
    ownChange(true);
    onExit own([this] { ownChange(false); });
    addResult r;
    for (const auto& path : paths) {
        std::string base = std::filesystem::path(path).filename().string();
        auto e = lib_->add(list, path, [&] { return decode(path); });
        if (!e) {
            r.Errors.push_back(base + ": " + e.error().message);
            continue;
        }
        r.Added.push_back(e->Note.empty() ? e->Name : e->Name + " (" + e->Note + ")");
    }
    r.Lib = view();
    return r;
}

Status App::sameVersion(int version) {
    if (version < 0 || static_cast<std::uint64_t>(version) != lib_->changes()) return fail(changedElsewhere);
    return {};
}

Result<libView> App::edited(const Status& st) {
    if (st) return view();
    if (st.error().message == movedOn) return fail(changedElsewhere);
    return fail(st.error());
}

namespace {

// An empty id would name whatever the slot holds; the page always names one.
std::string named(const std::string& id) { return id.empty() ? std::string("none") : id; }

}  // namespace

Result<libView> App::Remove(int list, int slot, const std::string& id, int version) {
    if (auto st = sameVersion(version); !st) return fail(st.error());
    ownChange(true);
    onExit own([this] { ownChange(false); });
    return edited(lib_->remove(list, slot, named(id)));
}

Result<libView> App::Move(int fromList, int fromSlot, const std::string& id, int toList, int toPos, int version) {
    if (auto st = sameVersion(version); !st) return fail(st.error());
    ownChange(true);
    onExit own([this] { ownChange(false); });
    return edited(lib_->move(fromList, fromSlot, toList, toPos, named(id)));
}

Result<libView> App::Rename(int list, int slot, const std::string& id, const std::string& name, int version) {
    if (auto st = sameVersion(version); !st) return fail(st.error());
    ownChange(true);
    onExit own([this] { ownChange(false); });
    return edited(lib_->rename(list, slot, name, named(id)));
}

std::vector<std::string> App::Detect() { return findFoldersIn(roots()); }

std::string App::DetectDrive() {
    auto drives = pickDrives(roots(), volumeLabel);
    return drives.empty() ? std::string() : drives.front();
}

void App::Disconnect() {
    std::optional<connection> gone, again;
    std::unique_lock lock(mu);
    // No new Write for the MPC being left.
    gone.swap(conn);
    if (!writing && !busy) return;
    // The same stop as the console's Ctrl+C: the write ends between two
    // slots with its lists true to the files, a download removes its folder.
    ++leaving;
    raiseInterrupt(SIGINT);
    ended.wait(lock, [this] { return !writing && !busy; });
    --leaving;
    // A run that ended after the stop may have connected again.
    again.swap(conn);
    // The window goes on: the next run must not find the stop. Closing keeps it.
    if (leaving == 0 && !stopping) clearInterrupt();
}

}  // namespace zb
