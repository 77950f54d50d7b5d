// SPDX-License-Identifier: GPL-3.0-or-later
// Times writes of a full library (30 wavetables of 256 frames) to the
// simulated MPC, each run from an empty plugin folder: a full --write-ssh,
// a --write to a local folder and scp -r of that output for comparison,
// then --write-ssh of the same library again and after renaming one
// wavetable, with the bytes each sends over SSH (counted by a relay, which
// scp goes through too) and the files each changes on the MPC. Goals: a full write within 1.5 times
// the larger of a local write and scp; a repeat under 1 % of the bytes.
// The full writes go without the drawing cache; then, with it, in the same
// run: a first local write filling it (goal: within 5 % of a full local
// write), and writes over SSH and to the local folder of the unchanged
// library (goal: at most 10 % of a full local write's time) and after
// renaming one wavetable and after replacing one (at most 15 %); the same
// three over a connection held open, as the window writes. Needs root (the
// simulated MPC), sshd, busybox.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/quote.h"
#include "device/drawing_cache.h"
#include "device/slot_spec.h"
#include "device/writer.h"
#include "library/library.h"
#include "mpc/ssh.h"
#include "mpc/ssh_target.h"
#include "support/bench_support.h"
#include "wav/wav.h"

namespace fs = std::filesystem;
using namespace zb::bench;

namespace {

const std::string pluginPath = "VST2 Plugins/ZOLT - VST - ZOLT Borva";

void writeText(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

void pluginFolder(const fs::path& root) {
    fs::path p = root / pluginPath;
    writeText(p / "plugin.json", R"({"name": "ZOLT Borva", "version": "1.0.0"})");
    writeText(p / "Plugin Skins" / "user_slots.json", zb::defaultSpecText);
    for (const char* n : {"user_wt_empty.png", "user_name_empty_off.png", "user_name_empty_on.png"})
        writeText(p / "Plugin Skins" / n, std::string("empty ") + n);
}

// 30 different tables of 256 frames each, morphing from sine to saw; each
// its own phase, so no write finds one drawn already.
void fullLibrary(const fs::path& dir) {
    auto lib = zb::openLibrary(dir);
    for (int i = 0; i < 30; ++i) {
        zb::table t;
        t.Frames.resize(256);
        for (int f = 0; f < 256; ++f) {
            double m = f / 255.0;
            for (int k = 0; k < zb::frameLen; ++k) {
                double ph = static_cast<double>(k) / zb::frameLen;
                double sine = std::sin(2 * M_PI * ph * (1 + i % 5) + 0.1 * i);
                double saw = 2 * ph - 1;
                t.Frames[f][k] = static_cast<float>((1 - m) * sine + m * saw) * 0.9f;
            }
        }
        auto bytes = zb::writeWav(t);
        auto e = lib->add(i / 10, "Bench " + std::to_string(i + 1) + ".wav", bytes);
        if (!e) {
            std::fprintf(stderr, "add: %s\n", e.error().message.c_str());
            std::exit(1);
        }
    }
}

double loadAverage() {
    double l[1] = {0};
    return ::getloadavg(l, 1) == 1 ? l[0] : 0;
}

// Change time (seconds and nanoseconds) of every file under a folder.
std::map<std::string, std::pair<long, long>> changeTimes(const fs::path& dir) {
    std::map<std::string, std::pair<long, long>> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        if (e.is_regular_file() && ::stat(e.path().c_str(), &st) == 0)
            out[fs::relative(e.path(), dir).string()] = {long(st.st_ctim.tv_sec), long(st.st_ctim.tv_nsec)};
    }
    return out;
}

std::vector<std::string> changedFiles(const std::map<std::string, std::pair<long, long>>& before,
                                      const std::map<std::string, std::pair<long, long>>& after) {
    std::vector<std::string> out;
    for (const auto& [name, t] : after) {
        auto it = before.find(name);
        if (it == before.end() || it->second != t) out.push_back(name);
    }
    return out;
}

// A new wavetable in the first slot, the others staying where they are.
void replaceFirst(const fs::path& libDir, int seed) {
    auto lib = zb::openLibrary(libDir);
    zb::table t;
    t.Frames.resize(256);
    for (int f = 0; f < 256; ++f)
        for (int k = 0; k < zb::frameLen; ++k)
            t.Frames[f][k] =
                static_cast<float>(std::sin(2 * M_PI * k * (seed % 7 + 1) / zb::frameLen + f * 0.01 + seed) * 0.8);
    auto added = lib->remove(0, 0) ? lib->add(0, "Replaced " + std::to_string(seed) + ".wav", zb::writeWav(t))
                                   : zb::Result<zb::entry>(zb::fail("can't remove the first"));
    if (!added || !lib->move(0, 9, 0, 0)) {
        std::fprintf(stderr, "replace: %s\n", added ? "can't move it" : added.error().message.c_str());
        std::exit(1);
    }
}

void renameFirst(const fs::path& libDir, const std::string& name) {
    auto lib = zb::openLibrary(libDir);
    if (auto st = lib->rename(0, 0, name); !st) {
        std::fprintf(stderr, "rename: %s\n", st.error().message.c_str());
        std::exit(1);
    }
}

// Peak resident memory in MB of a shell command and what it runs.
double peakMemory(const std::string& cmd) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage ru{};
    if (pid < 0 || ::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
    return double(ru.ru_maxrss) / 1024;
}

void fresh(const fs::path& root) {
    std::error_code ec;
    fs::remove_all(root / "VST2 Plugins", ec);
    pluginFolder(root);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!runsAsRoot("write_ssh_bench")) return 0;
    fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "zolt-borva-wm";
    fs::path tmp = makeTempDir("/tmp/zb-write-ssh-bench-XXXXXX");
    if (tmp.empty()) return 1;

    fullLibrary(tmp / "lib");
    simulatedMpc mpc(tmp / "mpc");
    if (!mpc.start()) return 1;
    countingRelay relay(mpc.port());
    if (relay.port().empty()) return 1;
    const fs::path mpcRoot = tmp / "mpc" / "storage";
    std::string env = "ZOLT_BORVA_WM_DIR=" + q(tmp / "lib") + " ZOLT_BORVA_WM_PASSWORD= ";
    // The full writes as they were before the cache: without it.
    std::string noCache = env + "ZOLT_BORVA_WM_DRAWING_CACHE_MB=0 ";
    std::string cached = env + "ZOLT_BORVA_WM_DRAWING_CACHE_MB=256 ";
    std::string sshArgs =
        q(exe) + " --write-ssh 127.0.0.1:" + relay.port() + " " + zb::shellQuote("/storage/" + pluginPath) + " >/dev/null";
    std::string localArgs = q(exe) + " --write " + q(tmp / "usb" / pluginPath) + " >/dev/null";
    std::string writeSsh = noCache + sshArgs, writeLocal = noCache + localArgs;
    std::string cachedSsh = cached + sshArgs, cachedLocal = cached + localArgs;
    std::string scpOpts = "-q -r " + mpc.openssh("-P", relay.port());

    double load0 = loadAverage();
    std::vector<double> ssh, local, scp, again, localAgain, renamed, sshCpu, localCpu, mpcCpu, scpMpcCpu;
    std::vector<double> fullBytes, againBytes, renamedBytes;
    std::vector<double> firstCached, localRenamed, replaced, localReplaced;
    std::vector<std::string> renamedChanges;
    for (int i = 0; i < runs; ++i) {
        fresh(mpcRoot);
        fresh(tmp / "usb");
        relay.reset();
        double server0 = mpc.finishedCpu();
        auto w = measure(writeSsh);
        mpcCpu.push_back(mpc.finishedCpu() - server0);
        ssh.push_back(w.wall);
        sshCpu.push_back(w.cpu);
        fullBytes.push_back(double(relay.sent()));
        auto lw = measure(writeLocal);
        local.push_back(lw.wall);
        localCpu.push_back(lw.cpu);
        std::system(("rm -rf " + q(mpcRoot / "copy") + " && mkdir -p " + q(mpcRoot / "copy")).c_str());
        // Through the relay too, as the writes go.
        relay.reset();
        double scp0 = mpc.finishedCpu();
        scp.push_back(measure("scp " + scpOpts + " " + q(tmp / "usb" / "VST2 Plugins") + " root@127.0.0.1:" +
                              zb::shellQuote("/storage/copy/"))
                          .wall);
        scpMpcCpu.push_back(mpc.finishedCpu() - scp0);

        // With the cache, from empty: the first local write fills it. What
        // the writes above recorded of the files they left stays.
        fresh(tmp / "usb");
        std::error_code ec;
        fs::remove_all(zb::drawingCacheFolder(tmp / "lib"), ec);
        firstCached.push_back(measure(cachedLocal).wall);

        relay.reset();
        again.push_back(measure(cachedSsh).wall);
        againBytes.push_back(double(relay.sent()));
        localAgain.push_back(measure(cachedLocal).wall);

        renameFirst(tmp / "lib", "Renamed " + std::to_string(i + 1));
        auto before = changeTimes(mpcRoot / "VST2 Plugins");
        relay.reset();
        renamed.push_back(measure(cachedSsh).wall);
        renamedBytes.push_back(double(relay.sent()));
        if (i == 0) renamedChanges = changedFiles(before, changeTimes(mpcRoot / "VST2 Plugins"));
        localRenamed.push_back(measure(cachedLocal).wall);

        replaceFirst(tmp / "lib", i + 1);
        replaced.push_back(measure(cachedSsh).wall);
        localReplaced.push_back(measure(cachedLocal).wall);
    }
    // As the window writes: over a connection it holds already, so no
    // login; each write after one over it that left the MPC up to date.
    std::vector<double> heldAgain, heldRenamed, heldReplaced;
    {
        auto c = mpc.dial(tmp / "known_hosts");
        if (!c) return 1;
        zb::sshTarget t(std::move(c), "/storage/" + pluginPath);
        auto heldWrite = [&] {
            auto lib = zb::openLibrary(tmp / "lib");
            auto t0 = std::chrono::steady_clock::now();
            auto n = zb::writeAll(*lib, t, [](const std::string&) {}, [](double) {});
            if (!n) {
                std::fprintf(stderr, "write over the held connection: %s\n", n.error().message.c_str());
                std::exit(1);
            }
            return since(t0);
        };
        heldWrite();
        for (int i = 0; i < runs; ++i) {
            heldAgain.push_back(heldWrite());
            renameFirst(tmp / "lib", "Held " + std::to_string(i + 1));
            heldRenamed.push_back(heldWrite());
            replaceFirst(tmp / "lib", 100 + i);
            heldReplaced.push_back(heldWrite());
        }
    }
    // Memory apart from the timed runs, each write from an empty folder.
    fresh(mpcRoot);
    fresh(tmp / "usb");
    double peakSsh = peakMemory(writeSsh), peakLocal = peakMemory(writeLocal);
    double load1 = loadAverage();
    mpc.stop();

    std::uintmax_t bytes = 0;
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp / "usb"))
        if (e.is_regular_file()) bytes += e.file_size(), ++files;

    double s = median(ssh), l = median(local), c = median(scp);
    // Each run's own ratios too: this machine's speed drifts between runs
    // more than between the parts of one.
    std::vector<double> fullRatios;
    for (std::size_t i = 0; i < ssh.size(); ++i) fullRatios.push_back(ssh[i] / std::max(local[i], scp[i]));
    double fb = median(fullBytes), ab = median(againBytes), rb = median(renamedBytes);
    std::printf("full library: 30 x 256 frames; output %zu files, %.1f MB; median of %d runs\n", files, bytes / 1e6,
                runs);
    std::printf("--write-ssh to an empty plugin folder  %7.2f s, %8.1f MB sent (CPU: program %.2f s, MPC side %.2f s)\n",
                s, fb / 1e6, median(sshCpu), median(mpcCpu));
    std::printf("--write to an empty local folder       %7.2f s (CPU: program %.2f s)\n", l, median(localCpu));
    std::printf("scp -r of that output to the MPC       %7.2f s (CPU: MPC side %.2f s)\n", c, median(scpMpcCpu));
    std::printf("full / max(local, scp)                 %7.2f (goal: at most 1.5; median of each run's own: %.2f)\n",
                s / std::max(l, c), median(fullRatios));
    // Each run's own share of its full local write, then their median.
    auto share = [&](const std::vector<double>& v) {
        std::vector<double> r;
        for (std::size_t i = 0; i < v.size(); ++i) r.push_back(100 * v[i] / local[i]);
        return median(r);
    };
    std::printf("with the drawing cache, as shares of the full local write without it, run by run:\n");
    std::printf("first --write, nothing cached, filling %7.2f s (%.1f %%; goal: at most 105 %%)\n", median(firstCached),
                share(firstCached));
    std::printf("--write-ssh of the same library again  %7.2f s, %8.3f MB sent (%.2f %% of full; goal under 1 %%)\n",
                median(again), ab / 1e6, 100 * ab / fb);
    std::printf("  time                                 %7.1f %% (goal: at most 10 %%; median of the ratios of "
                "medians: %.1f %%)\n",
                share(again), 100 * median(again) / l);
    std::printf("--write of the same library again      %7.2f s (%.1f %%; goal: at most 10 %%)\n", median(localAgain),
                share(localAgain));
    std::printf("--write-ssh after renaming one         %7.2f s, %8.3f MB sent (%.2f %% of full); %.1f %% (goal: at "
                "most 15 %%)\n",
                median(renamed), rb / 1e6, 100 * rb / fb, share(renamed));
    std::printf("--write after renaming one             %7.2f s (%.1f %%; goal: at most 15 %%)\n", median(localRenamed),
                share(localRenamed));
    std::printf("--write-ssh after replacing one        %7.2f s (%.1f %%; goal: at most 15 %%)\n", median(replaced),
                share(replaced));
    std::printf("--write after replacing one            %7.2f s (%.1f %%; goal: at most 15 %%)\n", median(localReplaced),
                share(localReplaced));
    std::printf("over a connection held open, as the window writes (no login):\n");
    std::printf("  the same library again               %7.2f s (%.1f %%; goal: at most 10 %%)\n", median(heldAgain),
                100 * median(heldAgain) / l);
    std::printf("  after renaming one                   %7.2f s (%.1f %%; goal: at most 15 %%)\n", median(heldRenamed),
                100 * median(heldRenamed) / l);
    std::printf("  after replacing one                  %7.2f s (%.1f %%; goal: at most 15 %%)\n", median(heldReplaced),
                100 * median(heldReplaced) / l);
    std::printf("files changed on the MPC by that write: %zu\n", renamedChanges.size());
    for (const auto& f : renamedChanges) std::printf("  %s\n", f.c_str());
    std::printf("peak memory of a full write: over SSH %.1f MB, to a local folder %.1f MB\n", peakSsh, peakLocal);
    std::printf("load average before %.2f, after %.2f, on %ld cores\n", load0, load1, ::sysconf(_SC_NPROCESSORS_ONLN));
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return 0;
}
