// Times a write of a full library (30 wavetables of 256 frames) three ways:
// --write-ssh to the simulated MPC, --write to a local folder, and scp -r of
// that folder's output to the simulated MPC. A write is bound by the slower
// of drawing and transfer, so --write-ssh should stay within 1.3 times the
// larger of the other two. Needs root (the simulated MPC), sshd, busybox.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/slot_spec.h"
#include "library/library.h"
#include "mpc/ssh.h"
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

// 30 different tables of 256 frames each, morphing from sine to saw.
void fullLibrary(const fs::path& dir) {
    auto lib = zb::openLibrary(dir);
    for (int i = 0; i < 30; ++i) {
        zb::table t;
        t.Frames.resize(256);
        for (int f = 0; f < 256; ++f) {
            double m = f / 255.0;
            for (int k = 0; k < zb::frameLen; ++k) {
                double ph = static_cast<double>(k) / zb::frameLen;
                double sine = std::sin(2 * M_PI * ph * (1 + i % 5));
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

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!runsAsRoot("write_ssh_bench")) return 0;
    fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "zolt-borva-wm";
    fs::path tmp = makeTempDir("/tmp/zb-write-ssh-bench-XXXXXX");
    if (tmp.empty()) return 1;

    fullLibrary(tmp / "lib");
    pluginFolder(tmp / "usb");
    simulatedMpc mpc(tmp / "mpc");
    if (!mpc.start()) return 1;
    pluginFolder(tmp / "mpc" / "storage");
    std::string env = "ZOLT_BORVA_WM_DIR=" + q(tmp / "lib") + " ZOLT_BORVA_WM_PASSWORD= ";
    std::string scpOpts = "-q -r " + mpc.openssh("-P");

    double load0 = loadAverage();
    std::vector<double> ssh, local, scp, sshCpu, localCpu, mpcCpu;
    for (int i = 0; i < runs; ++i) {
        double server0 = mpc.finishedCpu();
        auto w = measure(env + q(exe) + " --write-ssh 127.0.0.1:" + mpc.port() + " " +
                         zb::shellQuote("/storage/" + pluginPath) + " >/dev/null");
        mpcCpu.push_back(mpc.finishedCpu() - server0);
        ssh.push_back(w.wall);
        sshCpu.push_back(w.cpu);
        w = measure(env + q(exe) + " --write " + q(tmp / "usb" / pluginPath) + " >/dev/null");
        local.push_back(w.wall);
        localCpu.push_back(w.cpu);
        std::system(("rm -rf " + q(tmp / "mpc" / "storage" / "copy")).c_str());
        std::system(("mkdir -p " + q(tmp / "mpc" / "storage" / "copy")).c_str());
        scp.push_back(measure("scp " + scpOpts + " " + q(tmp / "usb" / "VST2 Plugins") + " root@127.0.0.1:" +
                              zb::shellQuote("/storage/copy/"))
                          .wall);
    }
    double load1 = loadAverage();
    mpc.stop();

    std::uintmax_t bytes = 0;
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp / "usb"))
        if (e.is_regular_file()) bytes += e.file_size(), ++files;

    double s = median(ssh), l = median(local), c = median(scp);
    std::printf("full library: 30 x 256 frames; output %zu files, %.1f MB; median of %d runs\n", files, bytes / 1e6,
                runs);
    std::printf("--write-ssh to the simulated MPC   %7.2f s (CPU: program %.2f s, MPC side %.2f s)\n", s,
                median(sshCpu), median(mpcCpu));
    std::printf("--write to a local folder          %7.2f s (CPU: program %.2f s)\n", l, median(localCpu));
    std::printf("scp -r of that output to the MPC   %7.2f s\n", c);
    std::printf("--write-ssh / max(other two)       %7.2f (goal: at most 1.3)\n", s / std::max(l, c));
    std::printf("load average before %.2f, after %.2f, on %ld cores\n", load0, load1, ::sysconf(_SC_NPROCESSORS_ONLN));
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return 0;
}
