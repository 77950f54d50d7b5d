// SPDX-License-Identifier: GPL-3.0-or-later
// Times installSSH of a 20 MB release zip on the simulated MPC against what
// it can't beat: scp of the same zip plus a plain unzip of it on the MPC.
// installSSH also takes the digest, checks it and swaps the folders, and
// should stay within 1.3 times that sum. Needs root (the simulated MPC).
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "install/borva_zip.h"
#include "install/install_ssh.h"
#include "mpc/ssh.h"
#include "support/bench_support.h"

namespace fs = std::filesystem;
using namespace zb::bench;

namespace {

// One zip serves all the runs: makeRelease writes it and checkBorvaZip turns it into the value
// that installSSH takes. Each run then times three things in turn against the same simulated MPC:
// a dial with the install, an scp, and an unzip over ssh. The unzip reads the upload.zip that the
// scp has just put there, so their order is fixed. A failed dial or install ends the program with
// 1 before any figure is printed.
const std::string plugin = "ZOLT - VST - ZOLT Borva";

// A release of about 20 MB: a large binary that barely compresses, skin
// pictures, presets that compress well.
void makeRelease(const fs::path& out, std::vector<std::string>& keep) {
    // The fixed seed gives the same bytes on every start, so figures of different starts compare
    // the same release.
    std::mt19937 gen(42);
    auto noise = [&](std::size_t n) {
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(gen());
        return s;
    };
    const std::string pre = plugin + "/";
    keep.push_back(R"({"name": "ZOLT Borva"})");
    keep.push_back(R"({"version": "1.5.0", "arch": "aarch64"})");
    keep.push_back(R"({"lists": 3})");
    // Noise hardly deflates: these 14 MB and the skins' 150 x 40 kB = 6 MB make up the 20 MB of
    // zip, while the presets add about 6 MB unpacked and little to the zip.
    keep.push_back(noise(14 * 1000 * 1000));
    // Entry name and index into keep. An index stays right when a later push_back moves the
    // strings, which a pointer into them might not: the skins take 4 to 153, the presets 154 to
    // 253.
    std::vector<std::pair<std::string, std::size_t>> files = {{pre + "plugin.json", 0},
                                                              {pre + "mpc-plugin.json", 1},
                                                              {pre + "Plugin Skins/user_slots.json", 2},
                                                              {pre + "ZOLT Borva.so", 3}};
    for (int i = 0; i < 150; ++i) {
        keep.push_back(noise(40 * 1000));
        files.push_back({pre + "Plugin Skins/skin" + std::to_string(i) + ".png", keep.size() - 1});
    }
    for (int i = 0; i < 100; ++i) {
        std::string preset;
        while (preset.size() < 60 * 1000) preset += "osc " + std::to_string(i) + " morph 0.5 level 0.8\n";
        keep.push_back(preset);
        files.push_back({pre + "Presets/p" + std::to_string(i) + ".fxp", keep.size() - 1});
    }
    int err = 0;
    zip_t* z = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) std::exit(1);
    for (const auto& [name, idx] : files) {
        // The final 0 leaves the buffer with keep. libzip reads it only in zip_close, so keep must
        // stay unchanged until then.
        zip_source_t* src = zip_source_buffer(z, keep[idx].data(), keep[idx].size(), 0);
        if (zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) std::exit(1);
    }
    if (zip_close(z) != 0) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is no number gives 0 from atoi and so one run; no argument gives three.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!runsAsRoot("install_ssh_bench")) return 0;
    fs::path tmp = makeTempDir("/tmp/zb-install-ssh-bench-XXXXXX");
    if (tmp.empty()) return 1;

    std::vector<std::string> keep;
    makeRelease(tmp / "release.zip", keep);
    keep.clear();
    auto z = zb::checkBorvaZip(tmp / "release.zip", 2);
    if (!z) {
        std::fprintf(stderr, "check: %s\n", z.error().message.c_str());
        return 1;
    }
    simulatedMpc mpc(tmp / "mpc");
    if (!mpc.start()) return 1;
    const std::string target = "/storage/VST2 Plugins/" + plugin;

    std::vector<double> install, scp, unzip;
    for (int i = 0; i < runs; ++i) {
        // The clock starts before the dial because scp and ssh below each set up a connection of
        // their own too.
        auto t0 = std::chrono::steady_clock::now();
        auto c = mpc.dial(tmp / "known_hosts");
        if (!c) return 1;
        auto got = zb::installSSH(*c, *z, target, nullptr);
        c->close();
        install.push_back(since(t0));
        if (!got) {
            std::fprintf(stderr, "installSSH: %s\n", got.error().message.c_str());
            return 1;
        }
        // Emptied outside the timings, so each run's scp finds its folder and unzip creates every
        // file anew.
        std::system(("rm -rf " + q(tmp / "mpc" / "storage" / "plain") + " && mkdir -p " +
                     q(tmp / "mpc" / "storage" / "plain"))
                        .c_str());
        scp.push_back(measure("scp -q " + mpc.openssh("-P") + " " + q(tmp / "release.zip") +
                              " root@127.0.0.1:/storage/plain/upload.zip")
                          .wall);
        unzip.push_back(measure("ssh " + mpc.openssh("-p") +
                                " root@127.0.0.1 'unzip -q -o /storage/plain/upload.zip -d /storage/plain/x'")
                            .wall);
    }
    mpc.stop();

    double s = median(install), c = median(scp), u = median(unzip);
    std::printf("release zip %.1f MB (%.1f MB unpacked); median of %d runs\n", z->Size / 1e6, z->Unpacked / 1e6, runs);
    std::printf("installSSH (dial, digest, send, check, unzip, swap)  %7.2f s\n", s);
    std::printf("scp of the zip to the MPC                           %7.2f s\n", c);
    std::printf("plain unzip of it on the MPC (ssh)                  %7.2f s\n", u);
    // The ratio is taken from the three medians, not run by run: 2.6 s against 1.5 s + 0.5 s gives
    // 1.30, just within the goal.
    std::printf("installSSH / (scp + unzip)                          %7.2f (goal: at most 1.3)\n", s / (c + u));
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return 0;
}
