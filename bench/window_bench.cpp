// SPDX-License-Identifier: GPL-3.0-or-later
// Prints what the window costs, under Xvfb: the time from starting the
// program to the first `Library` answered to the page (median of 5); the
// resident memory of the program's own process after connecting to a plugin
// folder holding a full library (30 wavetables of 256 frames) and drawing all
// its thumbnails, with its WebKit processes beside it; and the window's
// Write of that library (from the call to its "Done.") beside the console's
// `--write` of the same library into a fresh copy of the same folder, in
// rounds, with the ratio of each against the goal of 1.2. The program here
// is this executable run again as a child: the window and App of the real
// one, with a probe between them that sees the calls go by.
#include <fmt/format.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app.h"
#include "device/folder_target.h"
#include "device/slot_spec.h"
#include "device/writer.h"
#include "library/library.h"
#include "platform/files.h"
#include "shell/gtk/window.h"
#include "support/bench_support.h"

extern char** environ;

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {

// Sees the page's calls on their way to App; `first` runs once, on the
// thread of the first Library call, after App has answered it.
class probe : public zb::shellService {
public:
    probe(zb::App& app, std::function<void()> first) : app_(app), first_(std::move(first)) {}
    void started(zb::shellHost& host) override { app_.started(host); }
    zb::Result<zb::json> call(std::string_view name, const zb::json& args) override {
        auto r = app_.call(name, args);
        if (name == "Library") std::call_once(once_, first_);
        return r;
    }
    std::string closeQuestion() override { return app_.closeQuestion(); }

private:
    zb::App& app_;
    std::function<void()> first_;
    std::once_flag once_;
};

// Ends the child soon after the answer has had time to reach the page.
void endSoon() {
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::_Exit(0);
    }).detach();
}

// One line of /proc/PID/status in KiB, e.g. "VmRSS" or "RssAnon".
long statusKiB(int pid, const std::string& key = "VmRSS") {
    std::ifstream f(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(f, line))
        if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
    return 0;
}

std::vector<std::pair<int, std::string>> descendants(int root) {
    std::vector<std::pair<int, int>> parent;  // pid, ppid
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid) == 1) parent.emplace_back(std::stoi(name), ppid);
    }
    std::vector<std::pair<int, std::string>> found;
    std::vector<int> todo{root};
    while (!todo.empty()) {
        int p = todo.back();
        todo.pop_back();
        for (auto [pid, ppid] : parent)
            if (ppid == p) {
                std::ifstream comm(fmt::format("/proc/{}/comm", pid));
                std::string name;
                std::getline(comm, name);
                found.emplace_back(pid, name);
                todo.push_back(pid);
            }
    }
    return found;
}

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clk::now().time_since_epoch()).count();
}

// Prints when the window starts to be made and when Library is answered.
int startChild(const fs::path& libDir) {
    zb::App app(zb::openLibrary(libDir));
    fmt::print("{}\n", nowNs());
    probe p(app, [] {
        fmt::print("{}\n", nowNs());
        std::fflush(stdout);
        endSoon();
    });
    return zb::runWindow(p, zb::programWindow()) ? 0 : 1;
}

int memoryChild(const fs::path& libDir, const std::string& plugin) {
    zb::App app(zb::openLibrary(libDir));
    probe p(app, [&app, plugin] {
        const long before = statusKiB(getpid());
        auto connected = app.call("ConnectUSB", zb::json::array({plugin}));
        if (!connected) {
            fmt::print(stderr, "connect failed: {}\n", connected.error().message);
            std::_Exit(1);
        }
        int drawn = 0;
        for (const auto& list : (*connected)["lib"]["lists"])
            for (const auto& row : list)
                if (auto pic = app.call("Preview", zb::json::array({row["id"]})); pic && !pic->get<std::string>().empty())
                    ++drawn;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        fmt::print("read {} wavetables, drew {} thumbnails\n", (*connected)["found"].get<int>(), drawn);
        const int self = getpid();
        fmt::print("own process:       {:6.1f} MB (before connecting {:.1f} MB; now {:.1f} MB of it its own data, "
                   "{:.1f} MB mapped files such as the libraries)\n",
                   statusKiB(self) / 1024.0, before / 1024.0, statusKiB(self, "RssAnon") / 1024.0,
                   statusKiB(self, "RssFile") / 1024.0);
        for (auto [pid, name] : descendants(self))
            if (long kib = statusKiB(pid)) fmt::print("{:18} {:6.1f} MB\n", name + ":", kib / 1024.0);
        std::fflush(stdout);
        std::_Exit(0);
    });
    return zb::runWindow(p, zb::programWindow()) ? 0 : 1;
}

// Connects to the plugin folder, then times the window's Write of what it
// read, from the call to its answer (sent after "Done." went to the page).
int writeChild(const fs::path& libDir, const std::string& plugin) {
    zb::App app(zb::openLibrary(libDir));
    probe p(app, [&app, plugin] {
        auto connected = app.call("ConnectUSB", zb::json::array({plugin}));
        if (!connected) {
            fmt::print(stderr, "connect failed: {}\n", connected.error().message);
            std::_Exit(1);
        }
        const auto version = (*connected)["lib"]["version"];
        const auto t0 = clk::now();
        auto written = app.call("Write", zb::json::array({version}));
        const double seconds = zb::bench::since(t0);
        if (!written) {
            fmt::print(stderr, "write failed: {}\n", written.error().message);
            std::_Exit(1);
        }
        fmt::print("{}\n", seconds);
        std::fflush(stdout);
        std::_Exit(0);
    });
    return zb::runWindow(p, zb::programWindow()) ? 0 : 1;
}

// The console's --write of the library into the folder, from start to exit,
// after --read of the folder into a fresh library: the state the window's
// library is in after connecting, its drawing cache included.
double consoleWrite(const fs::path& libDir, const fs::path& plugin) {
    const std::string read = zb::bench::capture("ZOLT_BORVA_WM_DIR=" + zb::bench::q(libDir) + " " +
                                                zb::bench::q(ZB_EXE) + " --read " + zb::bench::q(plugin) + " 2>&1");
    if (read.find("30 ") == std::string::npos) fmt::print("the console's read said: {}\n", read);
    const auto t0 = clk::now();
    const std::string out = zb::bench::capture("ZOLT_BORVA_WM_DIR=" + zb::bench::q(libDir) + " " +
                                               zb::bench::q(ZB_EXE) + " --write " + zb::bench::q(plugin) + " 2>&1");
    const double seconds = zb::bench::since(t0);
    if (out.find("30 wavetables have now been written") == std::string::npos) fmt::print("the console's write said: {}\n", out);
    return seconds;
}

// A wavetable that morphs from a sine to a saw over its frames.
zb::table morph(int frames, int seed) {
    zb::table t;
    t.Frames.resize(std::size_t(frames));
    for (int f = 0; f < frames; ++f) {
        double mix = double(f) / std::max(1, frames - 1);
        for (int i = 0; i < zb::frameLen; ++i) {
            double ph = double(i) / zb::frameLen;
            double sine = std::sin(2 * M_PI * ph * (1 + seed % 3));
            t.Frames[std::size_t(f)][std::size_t(i)] = float((1 - mix) * sine + mix * (2 * ph - 1)) * 0.9f;
        }
    }
    return t;
}

fs::path makePlugin(const fs::path& root) {
    fs::path plugin = root / "VST2 Plugins" / "ZOLT - VST - ZOLT Borva";
    fs::create_directories(plugin / "Plugin Skins");
    auto put = [](const fs::path& p, const std::string& s) { (void)zb::replaceFile(p, s.data(), s.size()); };
    put(plugin / "plugin.json", R"({"name": "ZOLT Borva"})");
    put(plugin / "Plugin Skins" / "user_slots.json", zb::defaultSpecText);
    for (const char* n : {"user_wt_empty.png", "user_name_empty_off.png", "user_name_empty_on.png"})
        put(plugin / "Plugin Skins" / n, n);
    return plugin;
}

// Xvfb on a display of its own choosing; the display's name, or empty.
std::string startXvfb(pid_t& pid) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", "1920x1200x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addclose(&io, fds[0]);
    posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
    int bad = posix_spawnp(&pid, "Xvfb", &io, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&io);
    close(fds[1]);
    std::string number;
    char c;
    while (!bad && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    return number.empty() ? "" : ":" + number;
}

// The bench's folder and its Xvfb, gone on every way out of main.
struct scratch {
    fs::path root;
    pid_t xvfb = 0;
    scratch() = default;
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    ~scratch() {
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
};

// Runs this executable again with args; its standard output.
std::string runChild(const std::vector<std::string>& args) {
    std::string cmd = "'/proc/" + std::to_string(getpid()) + "/exe'";
    for (const auto& a : args) cmd += " " + zb::bench::q(a);
    return zb::bench::capture(cmd);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--start-child") return startChild(args[1]);
    if (args.size() == 3 && args[0] == "--memory-child") return memoryChild(args[1], args[2]);
    if (args.size() == 3 && args[0] == "--write-child") return writeChild(args[1], args[2]);

    scratch own;
    own.root = zb::bench::makeTempDir("/tmp/zb-window-bench-XXXXXX");
    const fs::path& root = own.root;
    if (root.empty()) return 1;
    std::string display = startXvfb(own.xvfb);
    if (display.empty()) {
        fmt::print("window_bench: Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GSETTINGS_BACKEND", "memory", 1);

    // A full library, written to a plugin folder, so connecting reads it all.
    const fs::path written = root / "written";
    {
        auto lib = zb::openLibrary(written);
        std::vector<zb::devTable> slots;
        for (int k = 0; k < 30; ++k)
            slots.push_back(zb::devTable{k / 10, k % 10, fmt::format("Morph {:02d}", k + 1), morph(zb::frameLimit, k)});
        if (!lib->fromDevice(slots)) return 1;
        zb::folderTarget t(makePlugin(root).string());
        if (auto n = zb::writeAll(*lib, t, [](const std::string&) {}, [](double) {}); !n || *n != 30) return 1;
    }
    const fs::path plugin = root / "VST2 Plugins" / "ZOLT - VST - ZOLT Borva";

    std::vector<double> starts, windows;
    for (int i = 0; i < 5; ++i) {
        auto t0 = nowNs();
        std::string out = runChild({"--start-child", written.string()});
        auto newline = out.find('\n');
        if (newline == std::string::npos) return 1;
        windows.push_back(double(std::stoll(out.substr(newline + 1)) - std::stoll(out)) / 1e9);
        starts.push_back(double(std::stoll(out.substr(newline + 1)) - t0) / 1e9);
    }
    std::sort(starts.begin(), starts.end());
    fmt::print("start to the first answered Library, median of 5: {:.2f} s (fastest {:.2f} s, slowest {:.2f} s); "
               "of it the window and page alone: {:.2f} s\n",
               zb::bench::median(starts), starts.front(), starts.back(), zb::bench::median(windows));

    fmt::print("{}\n", runChild({"--memory-child", (root / "connected").string(), plugin.string()}));

    // Each round writes into fresh copies of the folder that holds the library.
    constexpr int rounds = 3;
    constexpr double goalRatio = 1.2;
    std::vector<double> ratios;
    fmt::print("the window's Write beside the console's --write, 30 wavetables of {} frames, {} rounds:\n",
               zb::frameLimit, rounds);
    for (int i = 0; i < rounds; ++i) {
        const fs::path windowCopy = root / fmt::format("window-{}", i), consoleCopy = root / fmt::format("console-{}", i);
        for (const auto& copy : {windowCopy, consoleCopy}) {
            fs::create_directories(copy);
            fs::copy(root / "VST2 Plugins", copy / "VST2 Plugins", fs::copy_options::recursive);
        }
        const fs::path inWindow = windowCopy / "VST2 Plugins" / "ZOLT - VST - ZOLT Borva";
        const fs::path inConsole = consoleCopy / "VST2 Plugins" / "ZOLT - VST - ZOLT Borva";
        std::string out = runChild({"--write-child", (root / fmt::format("window-lib-{}", i)).string(), inWindow.string()});
        if (out.empty()) return 1;
        const double window = std::stod(out);
        const double console = consoleWrite(root / fmt::format("console-lib-{}", i), inConsole);
        ratios.push_back(window / console);
        fmt::print("  round {}: window {:.2f} s, console {:.2f} s, ratio {:.2f}\n", i + 1, window, console,
                   ratios.back());
    }
    const double worst = *std::max_element(ratios.begin(), ratios.end());
    fmt::print("  goal: within {:.1f} times the console's on every run: {} (worst {:.2f})\n", goalRatio,
               worst <= goalRatio ? "met" : "NOT met", worst);
    return 0;
}
