// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/plugin_folder.h"
#include "desktop/app.h"
#include "desktop/on_exit.h"
#include "device/reader.h"
#include "device/writer.h"
#include "library/device_import.h"
#include "library/library_json.h"
#include "mpc/known_hosts.h"
#include "mpc/ssh.h"
#include "mpc/ssh_discovery.h"
#include "mpc/usb_discovery.h"
#include "platform/drives.h"
#include "platform/process.h"

namespace zb {

namespace {

// "Before <drive or address> <UTC time>", a set's name in any case: what
// can't stand in one becomes "-", and the place is cut so the whole fits.
std::string keepAsName(const connection& c) {
    std::string place = c.Host;
    if (c.USB) {
        std::filesystem::path folder = std::filesystem::path(c.Folder).lexically_normal();
        if (!folder.has_filename()) folder = folder.parent_path();
        std::filesystem::path drive = folder.parent_path();
        if (drive.filename() == "VST2 Plugins") drive = drive.parent_path();
        place = drive.filename().string();
        // A drive letter alone ("E:") is named by its letter.
        if (place.empty()) place = drive.root_name().string();
        if (place.size() == 2 && place[1] == ':') place.pop_back();
        if (place.empty()) place = "USB";
    }
    for (auto& ch : place)
        if (static_cast<unsigned char>(ch) < 0x20 || std::string_view("/\\:*?\"<>|").find(ch) != std::string_view::npos)
            ch = '-';
    const std::string stamp = utcStamp(std::time(nullptr));
    place = firstChars(place, setNameMax - std::string("Before  ").size() - stamp.size());
    auto name = setName("Before " + place + " " + stamp);
    return name ? *name : "Before " + stamp;
}

}  // namespace

Result<connResult> App::connect(const connection& c) {
    auto opened = open(c, knownHosts());
    if (!opened) return fail(opened.error());
    target& t = **opened;
    onExit closing([&t] { t.close(); });
    auto s = readSpec(t);
    if (!s) return fail(sentence(s.error()));
    // Each table goes to its file as it is read, so one at a time is held;
    // the lists change only once all are read.
    auto in = deviceImport::begin(*lib_);
    if (!in) return fail(sentence(in.error()));
    Status stored;
    auto found = readDeviceEach(t, *s, [&](devTable&& d) { return stored = in->add(d); });
    if (!stored) return fail(sentence(stored.error()));
    if (!found) return fail(sentence(found.error()));
    const std::string note = t.takeNote();
    ownChange(true);
    onExit own([this] { ownChange(false); });
    // Lists not yet written are not lost to the MPC's: kept as a set first.
    std::string kept;
    if (auto st = in->finish(keepAsName(c), &kept); !st) return fail(sentence(st.error()));
    // The samples read and encoded are freed by now.
    giveBackFreedMemory();
    {
        auto fresh = std::make_shared<const slotSpec>(std::move(*s));
        std::map<std::string, std::string> gone;
        std::optional<connection> old = c;
        std::lock_guard lock(mu);
        spec.swap(fresh);
        preview.swap(gone);
        conn.swap(old);
    }
    lib_->remember(c.USB ? c.Folder : "", c.USB ? "" : c.Host);
    connResult r;
    r.Found = *found;
    r.Kept = kept;
    if (!note.empty()) r.Note = sentence(note);
    r.Lib = view();
    return r;
}

Result<connResult> App::ConnectUSB(const std::string& folder) {
    if (!folder.empty()) return connect(connection{true, folder, "", ""});
    auto r = roots();
    if (auto found = findFoldersIn(r); !found.empty()) return connect(connection{true, found.front(), "", ""});
    connResult none;
    if (auto drives = pickDrives(r, volumeLabel); !drives.empty()) {
        none.NoBorva = true;
        none.Drive = drives.front();
    } else {
        none.NotFound = true;
    }
    return none;
}

Result<connResult> App::BrowseUSB() {
    shellHost* h = host();
    if (!h) return fail("the window is not ready");
    auto folder = h->chooseFolder(std::string("Choose the ") + pluginFolderName + " folder", lib_->snapshot().USB);
    if (!folder) return fail(folder.error());
    if (folder->empty()) {
        connResult none;
        none.NotFound = true;
        return none;
    }
    return connect(connection{true, *folder, "", ""});
}

Result<connResult> App::ConnectSSH(const std::string& address, const std::string& password) {
    changedHostKey changed;
    hostKeyTerms terms{.confirmed = {}, .changed = &changed};
    {
        std::lock_guard lock(mu);
        if (confirmedKey && confirmedKey->first == address) terms.confirmed = confirmedKey->second;
    }
    auto client = dial(address, password, knownHosts(), terms);
    {
        std::lock_guard lock(mu);
        if (!changed.name.empty()) newKey.emplace(address, changed);
        else newKey.reset();
        // Recorded now: known_hosts holds the key from here on.
        if (client && confirmedKey && confirmedKey->first == address) confirmedKey.reset();
    }
    if (!client) return fail(sentence(client.error()));
    auto folder = usableOnMPC(findOnMPC(**client));
    (*client)->close();
    if (!folder) return fail(sentence(folder.error()));
    if (folder->empty()) {
        connResult none;
        none.NoBorva = true;
        return none;
    }
    return connect(connection{false, *folder, address, password});
}

std::string App::NewHostKey(const std::string& host) {
    std::lock_guard lock(mu);
    return newKey && newKey->first == host ? newKey->second.fingerprint : std::string();
}

Status App::ForgetHostKey(const std::string& host, const std::string& fingerprint) {
    std::string name;
    {
        std::lock_guard lock(mu);
        if (!newKey || newKey->first != host || newKey->second.fingerprint != fingerprint || fingerprint.empty())
            return fail(hostKeyNotAtHand);
        name = newKey->second.name;
        confirmedKey.emplace(host, fingerprint);
        newKey.reset();
    }
    if (auto gone = forgetKnownHost(knownHosts(), name); !gone)
        return fail(sentence("can't forget the MPC's old host key: " + gone.error().message));
    return {};
}

Result<std::string> App::Write(int version) { return write(version, false); }

Result<std::string> App::WriteAnyway(int version) { return write(version, true); }

Result<std::string> App::write(int version, bool agreed) {
    connection c;
    {
        std::lock_guard lock(mu);
        if (writing || !conn || stopping || leaving > 0) return fail("no MPC connected");
        writing = true;
        c = *conn;
    }
    onExit done([this] {
        std::lock_guard lock(mu);
        writing = false;
        ended.notify_all();
    });
    // The page's view must be the library that is written.
    if (auto st = sameVersion(version); !st) return fail(st.error());
    // Lists from a damaged library file replace the MPC's only once the
    // user, told which file was kept aside, agreed.
    if (!agreed)
        if (std::string w = lib_->keptAsideWarning(); !w.empty()) return fail(sentence(w));
    if (!c.USB) send("write", 0, "Connecting to " + c.Host + "...");
    // An SSH login goes on beside the first slots' drawing.
    targetOpening opening([this, &c]() -> Result<targetPtr> {
        auto opened = open(c, knownHosts());
        if (opened) send("write", 0, "Writing to " + (*opened)->where());
        return opened;
    });
    // A drive opens at once; the write then starts from its own slot description.
    if (c.USB) (void)opening.wait();

    // Read before the writer takes its snapshot: a change after this point
    // is not in the write, so the library stays dirty.
    const std::uint64_t seen = lib_->changes();
    double last = 0;
    auto n = writeAll(
        *lib_, opening, [&](const std::string& line) { send("write", last, line); },
        [&](double f) {
            last = f;
            send("write", f, "");
        });
    // The write's encoded tables are freed by now.
    giveBackFreedMemory();
    // A failed opening already speaks in sentences.
    if (auto opened = opening.wait(); !opened) return fail(opened.error());
    if (!n) return fail(sentence(n.error()));
    lib_->setClean(seen);
    send("write", 1, "Done.");
    return doneText(*n, c.Folder, c.USB);
}

}  // namespace zb
