// SPDX-License-Identifier: GPL-3.0-or-later
#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "common/percent.h"
#include "common/plugin_folder.h"
#include "desktop/app.h"
#include "desktop/on_exit.h"
#include "install/download.h"
#include "install/install_local.h"
#include "install/install_ssh.h"
#include "install/release.h"
#include "mpc/ssh.h"
#include "mpc/ssh_discovery.h"

namespace zb {

// Downloads a ZOLT Borva release, puts it on the MPC by drive or over SSH, and looks for newer
// ones. InstallUSB, InstallSSH and Update share one busy flag: each takes it with installing(true)
// and gives it back through an onExit, which also wakes whoever waits on ended. While they hold it
// they fetch and check the zip with fetchBorva, install it, and then connect, though Update skips
// connecting when the lists have unwritten changes. CheckUpdate takes no flag and only reports
// what Update could install.
bool App::installing(bool flag) {
    std::lock_guard lock(mu);
    // Only taking the flag can be refused; giving it back works even while the app is stopping, so
    // a waiter on ended is not left hanging.
    if (flag && (busy || stopping || leaving > 0)) return false;
    busy = flag;
    if (!flag) ended.notify_all();
    return true;
}

// The reporter captures this, so it must not outlive the App. It also swaps the order: stages pass
// the line first, send takes the fraction first.
App::stageReporter App::installStage() {
    return [this](const std::string& line, double f) { send("install", f, line); };
}

Result<App::fetched> App::fetchBorva(int gen, const stageReporter& stage) {
    if (gen != 1 && gen != 2) return fail("choose Gen 1 or Gen 2");
    stage("Looking for the newest ZOLT Borva for Gen " + std::to_string(gen) + "...", 0);
    auto r = latestRelease(gen);
    if (!r) return fail(r.error());
    auto folder = downloadFolder::make();
    if (!folder) return fail(folder.error());
    const std::string line = fmt::format("Downloading ZOLT Borva {} for Gen {}...", r->Version, gen);
    stage(line, 0);
    // Starts below zero so that a first report of 0 percent still goes out.
    int lastPercent = -1;
    auto path = download(*r, folder->path(), [&](double f) {
        int p = percentOf(f);
        // Many reports fall within one whole percent; only a change of the number reaches the
        // page.
        if (p == lastPercent) return;
        lastPercent = p;
        stage(stageLine(line, f), f);
    });
    if (!path) return fail(path.error());
    auto z = checkBorvaZip(*path, gen);
    if (!z) return fail(z.error());
    // The download folder travels with the checked zip, so a caller holds the folder for as long
    // as it uses the zip.
    return fetched{std::move(*z), std::move(*folder)};
}

Result<connResult> App::InstallUSB(const std::string& drive, int gen) {
    if (!installing(true)) return fail("already installing");
    // Set up only after the flag was won: a refused call that ran this would clear the flag under
    // the install still running.
    onExit release([this] { installing(false); });
    auto stage = installStage();
    auto f = fetchBorva(gen, stage);
    if (!f) return fail(sentence(f.error()));
    const std::string line = "Installing ZOLT Borva " + f->zip.Version + " on " + drive + "...";
    stage(line, 0);
    auto folder = installToDrive(f->zip, drive, [&](double p) { stage(stageLine(line, p), p); });
    if (!folder) return fail(sentence(folder.error()));
    stage("Installed.", 1);
    auto r = connect(connection{true, folder->string(), "", ""});
    // The release is already on the drive here, yet a failed connect is returned as the call's
    // error.
    if (!r) return r;
    r->Installed = installedText(f->zip.Version, folder->parent_path().string(), true);
    return r;
}

namespace {

// The send stage over SSH: percentages while the zip goes out, then the
// unpacking, once, however many reports reach the end.
progressFn sendReporter(const std::function<void(const std::string&, double)>& stage, const std::string& version) {
    const std::string line = "Sending ZOLT Borva " + version + " to the MPC...";
    stage(line, 0);
    // Shared on the heap because the returned lambda outlives this call, and its copies must agree
    // on whether the unzipping line has gone out.
    auto unzipping = std::make_shared<std::atomic<bool>>(false);
    return [stage, line, version, unzipping](double f) {
        if (f < 1)
            stage(stageLine(line, f), f);
        else if (!unzipping->exchange(true))
            stage("Unzipping ZOLT Borva " + version + " on the MPC...", 1);
    };
}

}  // namespace

Result<connResult> App::InstallSSH(const std::string& address, const std::string& password, int gen) {
    if (!installing(true)) return fail("already installing");
    onExit release([this] { installing(false); });
    auto stage = installStage();
    stage("Connecting to " + address + "...", 0);
    std::string drive;
    {
        // This first login only compares the generation and finds the drive, so a wrong choice
        // fails before anything is downloaded. A second login, made after the download, does the
        // sending.
        auto client = dial(address, password, knownHosts());
        if (!client) return fail(sentence(client.error()));
        auto g = sshGen(**client);
        // A generation of 0 does not stop the install and the user's choice stands. With 2 found
        // and 1 chosen it fails; with 0 found and 1 chosen it goes on.
        if (g.gen != 0 && g.gen != gen)
            return fail(fmt::format("This MPC is a Gen {} (its CPU is {}), but Gen {} was chosen. Choose Gen {}.", g.gen,
                                    g.arch, gen, g.gen));
        auto d = sshDrive(**client);
        (*client)->close();
        if (!d) return fail(sentence(d.error()));
        drive = *d;
    }
    auto f = fetchBorva(gen, stage);
    if (!f) return fail(sentence(f.error()));
    auto client = dial(address, password, knownHosts());
    if (!client) return fail(sentence(client.error()));
    auto sent = installSSH(**client, f->zip, drive + "/VST2 Plugins/" + pluginFolderName,
                           sendReporter(stage, f->zip.Version));
    (*client)->close();
    if (!sent) return fail(sentence(sent.error()));
    stage("Installed.", 1);
    auto r = connect(connection{false, *sent, address, password});
    if (!r) return r;
    // Cuts the last part off the path, as parent_path does in InstallUSB: "/a/b/c" gives "/a/b".
    r->Installed = installedText(f->zip.Version, sent->substr(0, sent->rfind('/')), false);
    return r;
}

// A failure comes back already worded as a sentence, so callers show it as it is.
Status App::settleStoppedInstall(const connection& c) {
    // Over SSH the install's own run settles it; a drive is settled here,
    // before its version is read.
    if (!c.USB) return {};
    auto settled = finishStoppedInstall(c.Folder, [this](const std::string& line) { notice(sentence(line)); });
    if (!settled) return fail(sentence(settled.error()));
    return {};
}

// Answers none alike for no connection, an MPC that can't be opened, an unreadable version, a
// failed lookup and no newer release. Only a failed settling is told to the user, as a notice.
std::optional<updateInfo> App::CheckUpdate() {
    auto c = current();
    if (!c) return std::nullopt;
    if (auto st = settleStoppedInstall(*c); !st) {
        notice(st.error().message);
        return std::nullopt;
    }
    auto t = open(*c, knownHosts());
    if (!t) return std::nullopt;
    installed have = installedVersion(**t);
    (*t)->close();
    if (have.gen == 0) return std::nullopt;
    auto r = latestRelease(have.gen);
    if (!r || !newer(*r, have.version)) return std::nullopt;
    return updateInfo{have.version, r->Version, have.gen, c->USB};
}

Result<connResult> App::Update() {
    if (!installing(true)) return fail("already installing");
    onExit release([this] { installing(false); });
    auto c = current();
    if (!c) return fail("no MPC connected");
    auto stage = installStage();
    if (!c->USB) stage("Connecting to " + c->Host + "...", 0);
    if (auto st = settleStoppedInstall(*c); !st) return fail(st.error());
    installed have;
    {
        auto t = open(*c, knownHosts());
        if (!t) return fail(t.error());
        // The version is read and the target closed before the download, so no connection is held
        // open meanwhile.
        have = installedVersion(**t);
        (*t)->close();
    }
    if (have.gen == 0)
        return fail(
            "The installed ZOLT Borva's version can't be read, so it can't be updated here. Install the new version by "
            "hand.");
    auto f = fetchBorva(have.gen, stage);
    if (!f) return fail(sentence(f.error()));
    if (c->USB) {
        const std::string line = "Installing ZOLT Borva " + f->zip.Version + "...";
        stage(line, 0);
        auto done = installToFolder(f->zip, c->Folder, [&](double p) { stage(stageLine(line, p), p); });
        if (!done) return fail(sentence(done.error()));
    } else {
        auto client = dial(c->Host, c->pw, knownHosts());
        if (!client) return fail(sentence(client.error()));
        auto sent = installSSH(**client, f->zip, c->Folder, sendReporter(stage, f->zip.Version));
        (*client)->close();
        if (!sent) return fail(sentence(sent.error()));
    }
    stage("Updated.", 1);

    Result<connResult> r;
    ownChange(true);
    onExit own([this] { ownChange(false); });
    if (lib_->snapshot().Dirty) {
        // Keep the user's unwritten lists; take only the new slot description.
        if (auto t = open(*c, knownHosts())) {
            // If the description can't be read, the old one stays and the update still counts as
            // done.
            if (auto s = readSpec(**t)) replaceSpec(std::move(*s));
            (*t)->close();
        }
        r = connResult{};
        r->Lib = view();
    } else {
        // With nothing unwritten, a full connect may replace the lists with those read from the
        // MPC.
        r = connect(*c);
        if (!r) return r;
    }
    r->Installed = updatedText(have.version, f->zip.Version, c->USB);
    return r;
}

}  // namespace zb
