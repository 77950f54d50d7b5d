// Times a write of a full library (30 wavetables of 256 frames) three ways:
// --write-ssh to the simulated MPC, --write to a local folder, and scp -r of
// that folder's output to the simulated MPC. A write is bound by the slower
// of drawing and transfer, so --write-ssh should stay within 1.3 times the
// larger of the other two. Needs root (the simulated MPC), sshd, busybox.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include "wav/wav.h"

namespace fs = std::filesystem;

namespace {

const fs::path sourceDir = fs::path(__FILE__).parent_path().parent_path();
const std::string pluginPath = "VST2 Plugins/ZOLT - VST - ZOLT Borva";

std::string q(const fs::path& p) { return zb::shellQuote(p.string()); }

std::string capture(const std::string& cmd) {
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, f)) out += buf;
        ::pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// CPU seconds (user + system) of the waited-for children so far.
double childCpu() {
    rusage ru{};
    ::getrusage(RUSAGE_CHILDREN, &ru);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

// CPU seconds of the simulated MPC's finished processes: sshd is its pid 1
// and, through its children, waits for every connection and command.
double serverCpu(const std::string& sim, const fs::path& dir) {
    std::string pid = capture(zb::shellQuote(sim) + " pid " + zb::shellQuote(dir.string()));
    FILE* f = std::fopen(("/proc/" + pid + "/stat").c_str(), "r");
    if (!f) return 0;
    char buf[1024] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string line(buf, n);
    auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    // Fields after the command name: state is field 3, cutime 16, cstime 17.
    std::vector<std::string> fields;
    std::size_t pos = close + 2;
    while (pos < line.size()) {
        auto sp = line.find(' ', pos);
        fields.push_back(line.substr(pos, sp - pos));
        if (sp == std::string::npos) break;
        pos = sp + 1;
    }
    if (fields.size() < 15) return 0;
    double tick = double(::sysconf(_SC_CLK_TCK));
    return (std::stod(fields[13]) + std::stod(fields[14])) / tick;
}

struct timing {
    double wall, cpu;
};

timing measure(const std::string& cmd) {
    double cpu0 = childCpu();
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) {
        std::fprintf(stderr, "failed (%d): %s\n", rc, cmd.c_str());
        std::exit(1);
    }
    return {s, childCpu() - cpu0};
}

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double loadAverage() {
    double l[1] = {0};
    return ::getloadavg(l, 1) == 1 ? l[0] : 0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (::geteuid() != 0) {
        std::printf("write_ssh_bench: needs root for the simulated MPC; nothing measured\n");
        return 0;
    }
    fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "zolt-borva-wm";
    std::string sim = (sourceDir / "tests/mpc-sim/mpc-sim").string();
    char tmpl[] = "/tmp/zb-write-ssh-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    fs::path tmp = tmpl;

    fullLibrary(tmp / "lib");
    pluginFolder(tmp / "usb");
    std::string port = capture(zb::shellQuote(sim) + " start " + q(tmp / "mpc") + " 2>&1");
    if (port.empty() || !std::all_of(port.begin(), port.end(), ::isdigit)) {
        std::fprintf(stderr, "mpc-sim: %s\n", port.c_str());
        return 1;
    }
    pluginFolder(tmp / "mpc" / "storage");
    std::string env = "ZOLT_BORVA_WM_DIR=" + q(tmp / "lib") + " ZOLT_BORVA_WM_PASSWORD= ";
    std::string scpOpts = "-q -r -P " + port +
                          " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes"
                          " -o LogLevel=ERROR";

    double load0 = loadAverage();
    std::vector<double> ssh, local, scp, sshCpu, localCpu, mpcCpu;
    for (int i = 0; i < runs; ++i) {
        double server0 = serverCpu(sim, tmp / "mpc");
        auto w = measure(env + q(exe) + " --write-ssh 127.0.0.1:" + port + " " +
                         zb::shellQuote("/storage/" + pluginPath) + " >/dev/null");
        mpcCpu.push_back(serverCpu(sim, tmp / "mpc") - server0);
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
    std::system((zb::shellQuote(sim) + " stop " + q(tmp / "mpc")).c_str());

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
