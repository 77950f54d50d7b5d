// SPDX-License-Identifier: GPL-3.0-or-later
// The console needs no window: the executable names no GTK, WebKit or GLib
// library, a console command loads none, and the window's module is looked
// for beside the program, with a clear message when it is not there.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using zbtest::TempDir;

// The libraries only the window may bring.
const std::regex windowLibrary("lib(gtk|gdk|webkit|javascriptcore|glib|gio|gobject|gmodule|gthread|soup|"
                               "cairo-gobject|pango|atk|harfbuzz)[-.0-9]");

std::vector<std::string> needed(const fs::path& elf) {
    auto r = zbtest::run({"readelf", "-d", elf.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    const std::regex line("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it) names.push_back((*it)[1]);
    return names;
}

std::map<std::string, std::string> noDisplay(const fs::path& library) {
    return {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"ZOLT_BORVA_WM_DIR", library.string()}};
}

TEST(ConsoleWithoutWindow, TheExecutableNamesNoLibraryOfTheWindow) {
    const auto program = needed(ZB_EXE);
    ASSERT_FALSE(program.empty());
    for (const auto& lib : program) EXPECT_FALSE(std::regex_search(lib, windowLibrary)) << lib;
    // The module does name them: the pattern finds what it looks for.
    const auto module = needed(ZB_WINDOW_MODULE_FILE);
    EXPECT_TRUE(std::any_of(module.begin(), module.end(),
                            [](const std::string& lib) { return std::regex_search(lib, windowLibrary); }));
}

TEST(ConsoleWithoutWindow, AConsoleCommandLoadsNoLibraryOfTheWindow) {
    TempDir tmp;
    // The dynamic loader names every library it loads.
    auto env = noDisplay(tmp / "library");
    env["LD_DEBUG"] = "files";
    auto r = zbtest::run({ZB_EXE, "--version"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.err);
    int loaded = 0;
    for (std::string l; std::getline(lines, l);) {
        if (l.find("file=") == std::string::npos || l.find("[0];  needed by") == std::string::npos) continue;
        ++loaded;
        EXPECT_FALSE(std::regex_search(l, windowLibrary)) << l;
    }
    EXPECT_GT(loaded, 0) << "the loader's list was read: " << r.err.substr(0, 2000);
}

TEST(ConsoleWithoutWindow, AMissingModuleIsNamedAndTheConsoleStillWorks) {
    TempDir tmp;
    fs::create_directories(tmp / "bin");
    const fs::path exe = tmp / "bin/zolt-borva-wm";
    fs::copy_file(ZB_EXE, exe);
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--debug"}, {"song.wav"}}) {
        std::vector<std::string> argv{exe.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = zbtest::run(argv, noDisplay(tmp / "library"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Cannot open the window: its module zolt-borva-wm-window.so is not installed (looked in " +
                             (tmp / "lib/zolt-borva-wm").string() + " and " + (tmp / "bin").string() + ").\n");
    }
    auto version = zbtest::run({exe.string(), "--version"}, noDisplay(tmp / "library"));
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_TRUE(version.out.starts_with("zolt-borva-wm ")) << version.out;
}

TEST(ConsoleWithoutWindow, TheModuleIsFoundUnderThePrefixOrBesideTheProgram) {
    // Without a display, a module that was found and loaded says so; one
    // that is not a module is named with the loader's reason.
    const std::string noDisplayText = "cannot open the window: no display (DISPLAY and WAYLAND_DISPLAY are not set)\n";
    struct {
        const char* where;
        bool real;
        std::string err;
    } cases[] = {
        {"lib/zolt-borva-wm", true, noDisplayText},
        {"bin", true, noDisplayText},
        {"lib/zolt-borva-wm", false, "Cannot open the window: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.where) + (c.real ? "" : ", not a module"));
        TempDir tmp;
        fs::create_directories(tmp / "bin");
        fs::create_directories(tmp / c.where);
        fs::copy_file(ZB_EXE, tmp / "bin/zolt-borva-wm");
        const fs::path module = tmp / c.where / "zolt-borva-wm-window.so";
        if (c.real)
            fs::copy_file(ZB_WINDOW_MODULE_FILE, module);
        else
            zbtest::writeText(module, "not a shared object\n");
        auto r = zbtest::run({(tmp / "bin/zolt-borva-wm").string()}, noDisplay(tmp / "library"));
        EXPECT_EQ(r.status, 1);
        if (c.real) {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
            EXPECT_NE(r.err.find(module.string()), std::string::npos) << r.err;
        }
    }
}

}  // namespace
