// SPDX-License-Identifier: GPL-3.0-or-later
// Prints what a console command costs to start: `zolt-borva-wm --version`
// run side by side with /bin/true, alternately, many times in one run;
// the median wall time from start to exit and the median peak resident
// memory of each (from wait4), against the goals of 15 ms and 15 MB. It
// also prints the executable's own NEEDED list and whether any of it
// belongs to the window (GTK, WebKit, GLib and their kin).
#include <fmt/format.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/bench_support.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int runs = 200;
constexpr double goalMs = 15, goalMiB = 15;

struct sample {
    double ms;
    double maxRssMiB;
};

// One start of argv, its output thrown away.
sample once(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    double ms = zb::bench::since(t0) * 1000;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fmt::print(stderr, "{} did not end well (status {})\n", args[0], status);
        std::exit(1);
    }
    return {ms, use.ru_maxrss / 1024.0};
}

}  // namespace

int main() {
    const fs::path library = zb::bench::makeTempDir("/tmp/zb-console-start-XXXXXX");
    if (library.empty()) return 1;
    ::setenv("ZOLT_BORVA_WM_DIR", library.c_str(), 1);

    std::vector<double> programMs, programMiB, trueMs, trueMiB;
    once({ZB_EXE, "--version"});  // the page cache warmed, as on a second start
    for (int i = 0; i < runs; ++i) {
        auto p = once({ZB_EXE, "--version"});
        auto t = once({"/bin/true"});
        programMs.push_back(p.ms);
        programMiB.push_back(p.maxRssMiB);
        trueMs.push_back(t.ms);
        trueMiB.push_back(t.maxRssMiB);
    }
    fs::remove_all(library);

    using zb::bench::median;
    fmt::print("console start, {} runs each, alternately (median)\n", runs);
    fmt::print("  {:<28} {:>8.2f} ms {:>8.1f} MiB max resident\n", "zolt-borva-wm --version", median(programMs),
               median(programMiB));
    fmt::print("  {:<28} {:>8.2f} ms {:>8.1f} MiB max resident\n", "/bin/true", median(trueMs), median(trueMiB));
    fmt::print("  goal: within {} ms: {}; within {} MB resident: {}\n", goalMs,
               median(programMs) <= goalMs ? "met" : "NOT met", goalMiB,
               median(programMiB) * 1.048576 <= goalMiB ? "met" : "NOT met");

    const std::string dynamic = zb::bench::capture(std::string("readelf -d ") + zb::bench::q(ZB_EXE));
    const std::regex line("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]");
    const std::regex window("lib(gtk|gdk|webkit|javascriptcore|glib|gio|gobject|gmodule|gthread|soup|"
                            "cairo-gobject|pango|atk|harfbuzz)[-.0-9]");
    std::string names, windowOnes;
    int count = 0;
    for (std::sregex_iterator it(dynamic.begin(), dynamic.end(), line), end; it != end; ++it) {
        std::string lib = (*it)[1];
        names += (count++ ? " " : "") + lib;
        if (std::regex_search(lib, window)) windowOnes += " " + lib;
    }
    fmt::print("NEEDED of the executable ({}): {}\n", count, names);
    fmt::print("  libraries of the window among them: {}\n", windowOnes.empty() ? "none" : windowOnes);
    return 0;
}
