// SPDX-License-Identifier: GPL-3.0-or-later
#include <fmt/format.h>

#include <cstdlib>
#include <optional>

#include "cli/console.h"
#include "common/plugin_folder.h"
#include "common/quote.h"
#include "device/folder_target.h"
#include "install/borva_zip.h"
#include "install/download.h"
#include "install/download_folder.h"
#include "install/install_local.h"
#include "install/install_ssh.h"
#include "install/release.h"
#include "mpc/ssh.h"
#include "mpc/ssh_discovery.h"

namespace zb {

namespace {


// Read when the command starts; unset means the MPC's empty password.
std::string sshPassword() {
    // getenv gives null for an unset variable, and a std::string can't be built from null, hence
    // the test before the return.
    const char* pw = std::getenv("ZOLT_BORVA_WM_PASSWORD");
    return pw ? pw : "";
}

// Reads files of the plugin folder on the MPC over a client that the
// command goes on using for the install afterwards.
class mpcFolderReader : public target {
public:
    // Keeps a reference to the client, not a copy, so the client must outlive this reader.
    mpcFolderReader(sshClient& c, std::string base) : c_(c), base_(std::move(base)) {}
    // Does nothing, because the connection belongs to the command, which still needs it for the
    // install.
    void close() override {}
    Status copyFile(const std::string&, const std::string&) override { return fail("read only"); }
    Status remove(const std::string&) override { return fail("read only"); }
    std::string where() const override { return "the MPC: " + base_; }
    Status write(const std::string&, const Bytes&) override { return fail("read only"); }
    Status reaches(const std::string&) const override { return fail("read only"); }

protected:
    // Reads the file by running cat on the MPC and taking its output, capped at max, as the
    // content.
    Result<Bytes> readAtMost(const std::string& name, std::size_t max) override {
        // The whole path is quoted as one word, since a folder such as "VST2 Plugins" has a blank
        // that the remote shell would split at.
        auto r = runAtMost(c_, "cat " + shellQuote(base_ + "/" + name), max);
        // Tested before the status, so a file over the limit is reported as too large, whatever
        // status the cut-off command ended with.
        if (r.tooLong) return fail(tooLarge(name, max));
        if (r.status != 0) return fail("can't read " + name + " on the MPC: " + r.err);
        return Bytes(r.out.begin(), r.out.end());
    }

private:
    sshClient& c_;
    std::string base_;
};

// Keeps the download folder together with the zip checked in it. Members are destroyed in reverse
// order, so the zip goes before its folder; keep folder declared first.
struct fetched {
    downloadFolder folder;
    borvaZip zip;
};

// Newest release for the Gen, downloaded into a fresh download folder and
// checked. The folder goes with the result.
Result<fetched> fetchNewest(const console& c, int gen) {
    c.stage("finding the newest release");
    auto r = latestRelease(gen);
    if (!r) return fail(r.error());
    auto folder = downloadFolder::make();
    if (!folder) return fail(folder.error());
    c.stage("downloading");
    // Without the progress line (a log, a pipe) the download is told once,
    // when it starts, so the log shows what the long silence was.
    byteReporter drawn = c.downloaded();
    // Starts as true when there is a progress line, which turns the one-time message below off.
    bool told = c.status != nullptr;
    // Captures told, drawn, r and the rest by reference, so it may be called only until this
    // function returns.
    byteReporter bytes = [&](std::int64_t got, std::int64_t total) {
        if (!told) {
            told = true;
            // The version comes from the release data, so shown() escapes control characters
            // before it reaches the terminal. A total of 0 or less counts as not announced.
            c.err << fmt::format("Downloading ZOLT Borva {} for Gen {} ({})\n", shown(r->Version), gen,
                                 total > 0 ? byteSizeText(total) : "size not announced")
                  << std::flush;
        }
        drawn(got, total);
    };
    // The fraction reporter is left empty because the byte reporter does all the drawing.
    auto path = download(*r, folder->path(), [](double) {}, downloadClient(), bytes);
    if (!path) return fail(path.error());
    c.stage("checking the download");
    auto z = checkBorvaZip(*path, gen);
    if (!z) return fail(z.error());
    return fetched{std::move(*folder), std::move(*z)};
}

// Shared by the local and the SSH install. args[0] is the drive, or the MPC's host with overSSH;
// args[1] is the Gen. Each failure ends the command through failWith.
int install(const console& c, const std::vector<std::string>& args, bool overSSH) {
    int gen = wholeNumber(args[1]);
    std::string drive = args[0];
    sshClientPtr client;  // closed after the download folder is gone
    if (overSSH) {
        c.stage("connecting to the MPC");
        auto dialled = dial(args[0], sshPassword(), knownHostsIn(c.lib->dir()));
        if (!dialled) return c.failWith(dialled.error());
        client = std::move(*dialled);
        auto g = sshGen(*client);
        // Only a known Gen that differs stops the install: asked for 2 and found 1 fails, while a
        // found 0 goes on with the Gen asked for.
        if (g.gen != 0 && g.gen != gen)
            return c.failWith(Error{"this MPC is a Gen " + std::to_string(g.gen) + " (" + g.arch + "), not Gen " +
                                    std::to_string(gen)});
        // Over SSH args[0] named the host, so the drive has to come from the MPC itself.
        auto d = sshDrive(*client);
        if (!d) return c.failWith(d.error());
        drive = *d;
    }
    // Comes after the login, Gen and drive checks, so a command that fails one of them downloads
    // nothing.
    auto got = fetchNewest(c, gen);
    if (!got) return c.failWith(got.error());
    std::string installed;
    if (overSSH) {
        auto p = installSSH(*client, got->zip, drive + "/VST2 Plugins/" + pluginFolderName,
                            c.percent("sending to the MPC", "installing on the MPC"), c.line());
        if (!p) return c.failWith(p.error());
        installed = *p;
    } else {
        auto p = installToDrive(got->zip, drive, c.percent("installing"), c.line());
        if (!p) return c.failWith(p.error());
        installed = p->string();
    }
    c.line()("installed " + got->zip.Version + ": " + installed);
    return 0;
}

// Updates the plugin in folder: over SSH when client is set, on a local path when it is null. The
// client is borrowed and must stay open until this returns.
int update(const console& c, const std::string& folder, sshClient* client) {
    installed now;
    if (client) {
        // An install that was stopped earlier is settled before the version is read, so that the
        // version and Gen below describe the folder as it stands afterwards. The local branch
        // keeps the same order.
        if (auto settled = finishStoppedInstallSSH(*client, folder, c.line()); !settled) return c.failWith(settled.error());
        mpcFolderReader t(*client, folder);
        now = installedVersion(t);
    } else {
        if (auto settled = finishStoppedInstall(folder, c.line()); !settled) return c.failWith(settled.error());
        folderTarget t(folder);
        now = installedVersion(t);
    }
    // A Gen of 0 means the version couldn't be read, and without a Gen no release can be chosen.
    if (now.gen == 0) return c.failWith(Error{"can't read the version of " + folder});
    // The Gen comes from the installed plugin, not from the arguments. The versions aren't
    // compared here, so the newest release is downloaded even when the folder already has it.
    auto got = fetchNewest(c, now.gen);
    if (!got) return c.failWith(got.error());
    if (client) {
        auto p = installSSH(*client, got->zip, folder, c.percent("sending to the MPC", "installing on the MPC"),
                            c.line());
        if (!p) return c.failWith(p.error());
    } else {
        auto p = installToFolder(got->zip, folder, c.percent("installing"), c.line());
        if (!p) return c.failWith(p.error());
    }
    c.line()(updatedText(now.version, got->zip.Version, client == nullptr));
    return 0;
}

}  // namespace

int cmdLatest(const console& c, const std::vector<std::string>& args) {
    auto r = latestRelease(wholeNumber(args[0]));
    if (!r) return c.failWith(r.error());
    // The address is built from the release's first file.
    c.line()(r->Version + ' ' + fileURL(downloadBase(), r->files.at(0)));
    return 0;
}

int cmdInstall(const console& c, const std::vector<std::string>& args) { return install(c, args, false); }

int cmdInstallSSH(const console& c, const std::vector<std::string>& args) { return install(c, args, true); }

// Reads the installed version and compares it with the newest release of the same Gen, without
// downloading that release. As in update, a stopped install is settled first.
int cmdCheckUpdate(const console& c, const std::vector<std::string>& args) {
    const std::string& folder = args[0];
    if (auto settled = finishStoppedInstall(folder, c.line()); !settled) return c.failWith(settled.error());
    folderTarget t(folder);
    auto now = installedVersion(t);
    if (now.gen == 0) return c.failWith(Error{"can't read the version of " + folder});
    auto r = latestRelease(now.gen);
    if (!r) return c.failWith(r.error());
    std::string installed = "installed " + now.version + " (Gen " + std::to_string(now.gen) + "); ";
    // Whenever newer() says no, the answer is "up to date", so that text doesn't promise that the
    // two versions are equal.
    if (newer(*r, now.version))
        c.line()(installed + "newer: " + r->Version);
    else
        c.line()(installed + "up to date (newest " + r->Version + ")");
    return 0;
}

int cmdUpdate(const console& c, const std::vector<std::string>& args) { return update(c, args[0], nullptr); }

// args[0] is the host and args[1] the plugin folder on it.
int cmdUpdateSSH(const console& c, const std::vector<std::string>& args) {
    c.stage("connecting to the MPC");
    auto client = dial(args[0], sshPassword(), knownHostsIn(c.lib->dir()));
    if (!client) return c.failWith(client.error());
    // update gets a plain pointer; client here keeps ownership and closes only after update has
    // returned.
    return update(c, args[1], client->get());
}

}  // namespace zb
