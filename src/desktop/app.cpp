#include "desktop/app.h"

#include <fmt/format.h>

#include "mpc/ssh.h"
#include "mpc/usb_discovery.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "wav/wav.h"

namespace zb {

App::App(std::unique_ptr<library> lib, appOptions o)
    : lib_(std::move(lib)), opt_(std::move(o)), spec(std::make_shared<const slotSpec>(defaultSpec())) {}

App::~App() = default;

void App::started(shellHost& h) {
    std::lock_guard lock(mu);
    ctx = &h;
}

shellHost* App::host() {
    std::lock_guard lock(mu);
    return ctx;
}

void App::send(std::string_view event, double progress, const std::string& line) {
    if (auto* h = host()) h->emit(event, validText(progressEvent(progress, line)));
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

std::string App::closeQuestion() {
    bool w, b;
    {
        std::lock_guard lock(mu);
        w = writing;
        b = busy;
    }
    if (w) return "A write to your MPC is still running. Close anyway?";
    if (b) return "An install on your MPC is still running. Close anyway?";
    if (lib_->snapshot().Dirty) return "Your changes haven't been written to your MPC. Close anyway?";
    return "";
}

libView App::view() {
    libView v;
    v.Conn = current();
    librarySnapshot s = lib_->snapshot();
    for (std::size_t l = 0; l < s.Lists.size(); ++l) {
        auto& rows = v.Lists[l].emplace();
        for (const auto& e : s.Lists[l])
            if (e) rows.push_back(row{e->ID, e->Name, e->Frames, e->Note});
    }
    v.USB = std::move(s.USB);
    v.Host = std::move(s.Host);
    v.Max = static_cast<int>(nameMax);
    v.Dirty = s.Dirty;
    return v;
}

libView App::Library() { return view(); }

Result<addResult> App::Add(int list) {
    shellHost* h = host();
    if (!h) return fail("the window is not ready");
    auto files = h->chooseFiles(fmt::format("Add wavetables to USER {}", list + 1),
                                fileFilter{"WAV files (*.wav)", {"*.wav", "*.WAV", "*.wave"}});
    if (!files) return fail(files.error());
    addResult r;
    for (const auto& path : *files) {
        std::string base = std::filesystem::path(path).filename().string();
        // Only the headers and the frames taken are read: a huge or endless
        // file costs little and is refused with a message.
        auto e = lib_->add(list, path, [&] { return readWavFile(std::filesystem::path(path)); });
        if (!e) {
            r.Errors.push_back(base + ": " + e.error().message);
            continue;
        }
        r.Added.push_back(e->Note.empty() ? e->Name : e->Name + " (" + e->Note + ")");
    }
    r.Lib = view();
    return r;
}

Result<libView> App::Remove(int list, int slot) {
    if (auto st = lib_->remove(list, slot); !st) return fail(st.error());
    return view();
}

Result<libView> App::Move(int fromList, int fromSlot, int toList, int toPos) {
    if (auto st = lib_->move(fromList, fromSlot, toList, toPos); !st) return fail(st.error());
    return view();
}

Result<libView> App::Rename(int list, int slot, const std::string& name) {
    if (auto st = lib_->rename(list, slot, name); !st) return fail(st.error());
    return view();
}

std::vector<std::string> App::Detect() { return findFoldersIn(roots()); }

std::string App::DetectDrive() {
    auto drives = pickDrives(roots(), volumeLabel);
    return drives.empty() ? std::string() : drives.front();
}

void App::Disconnect() {
    std::optional<connection> gone;
    std::lock_guard lock(mu);
    gone.swap(conn);
}

}  // namespace zb
