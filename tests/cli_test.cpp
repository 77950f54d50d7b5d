#include <cairo.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <openssl/opensslv.h>
#include <zipconf.h>

#include <regex>

#include "support/test_support.h"

using zbtest::TempDir;

namespace {

struct Env {
    TempDir home;
    std::map<std::string, std::string> vars() const {
        return {{"ZOLT_BORVA_WM_DIR", (home / "lib").string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    }
    bool libraryExists() const { return std::filesystem::is_directory(home / "lib" / "tables"); }
};

}  // namespace

TEST(Cli, AddPrintsTheEntry) {
    Env env;
    auto pad = env.home / "pad.wav";
    zbtest::soxWav(pad, 2, 16, "signed-integer", 4096);
    auto r = zbtest::runExe({"--add", "2", pad.string()}, env.vars());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added pad (2 frames) 2 channels mixed to mono\n");
    EXPECT_EQ(r.err, "");

    // An empty note leaves the trailing blank.
    auto mono = env.home / "Mono Sine.wav";
    zbtest::soxWav(mono, 1, 24, "signed-integer", 2048);
    r = zbtest::runExe({"--add", "+1", mono.string()}, env.vars());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added Mono Sine (1 frames) \n");
    auto json = zbtest::readText(env.home / "lib" / "library.json");
    EXPECT_NE(json.find("\"name\": \"pad\""), std::string::npos);
    EXPECT_NE(json.find("\"name\": \"Mono Sine\""), std::string::npos);
}

TEST(Cli, ErrorsInSentenceForm) {
    Env env;
    auto x = env.home / "x.wav";
    zbtest::soxWav(x, 1, 16, "signed-integer", 2048);
    auto notWav = env.home / "notes.txt";
    zbtest::writeText(notWav, "hello");
    auto shortWav = env.home / "short.wav";
    zbtest::soxWav(shortWav, 1, 16, "signed-integer", 100);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--add", "4", x.string()}, "No such list.\n"},
        {{"--add", "one", x.string()}, "No such list.\n"},
        {{"--add", "0", x.string()}, "No such list.\n"},
        {{"--add", "1", notWav.string()}, "Not a WAV file.\n"},
        {{"--add", "1", shortWav.string()}, "Shorter than one wavetable frame (100 samples; a frame is 2048).\n"},
        {{"--add", "1", "/dev/zero"}, "/dev/zero is not a file.\n"},
        {{"--add", "4", (env.home / "missing.wav").string()},
         "Open " + (env.home / "missing.wav").string() + ": no such file or directory.\n"},
    };
    for (const auto& c : cases) {
        auto r = zbtest::runExe(c.args, env.vars());
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(env.libraryExists());
}

TEST(Cli, UsageForAnythingElse) {
    const std::string usage =
        "usage: --add LIST WAV | --write FOLDER | --write-ssh HOST FOLDER | --find-ssh HOST | --latest GEN | "
        "--install DRIVE GEN | --install-ssh HOST GEN\n";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--"}, {"--ADD", "1", "x.wav"}, {"--add", "1"}, {"--add", "1", "x.wav", "extra"}, {"--read"},
             {"--write"}, {"--write-ssh", "h"}, {"--install", "d"}, {"--help", "extra"},
             {"--version", "--help"}, {"--HELP"}, {"--debugx"}}) {
        Env env;
        auto r = zbtest::runExe(args, env.vars());
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.err, usage);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(env.libraryExists()) << "every console run leaves the library folder in place";
    }
}

TEST(Cli, HelpNamesEveryCommandAndSetting) {
    Env env;
    auto r = zbtest::runExe({"--help"}, env.vars());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(env.libraryExists());
    // Each command with its arguments, then its description on the same line.
    for (const char* call :
         {"--add LIST WAV", "--read FOLDER", "--write FOLDER", "--write-ssh HOST FOLDER", "--find-ssh HOST",
          "--latest GEN", "--install DRIVE GEN", "--install-ssh HOST GEN", "--check-update FOLDER",
          "--update FOLDER", "--update-ssh HOST FOLDER", "--help", "--version", "--sets", "--save-set NAME",
          "--load-set NAME", "--delete-set NAME"}) {
        std::regex row("\n  " + std::string(call) + "  +[a-z][^\n]+\n");
        EXPECT_TRUE(std::regex_search(r.out, row)) << call << " in\n" << r.out;
    }
    for (const char* setting : {"ZOLT_BORVA_WM_DIR", "ZOLT_BORVA_WM_PASSWORD", "ZOLT_BORVA_WM_DOWNLOAD"}) {
        std::regex row("\n  " + std::string(setting) + "  +[a-z][^\n]+\n");
        EXPECT_TRUE(std::regex_search(r.out, row)) << setting;
    }
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

TEST(Cli, VersionNamesTheLibrariesBuiltWithAndCreatesNothing) {
    Env env;
    auto r = zbtest::runExe({"--version"}, env.vars());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^zolt-borva-wm [0-9]+\\.[0-9]+\\.[0-9]+\nbuilt with:\n"))) << r.out;
    const std::string ssh = std::to_string(LIBSSH_VERSION_MAJOR) + "." + std::to_string(LIBSSH_VERSION_MINOR) +
                            "." + std::to_string(LIBSSH_VERSION_MICRO);
    for (const std::string& line : std::vector<std::string>{"\nlibssh " + ssh + "\n", "\nlibcurl " LIBCURL_VERSION "\n", "\nlibzip " LIBZIP_VERSION "\n",
          "\ncairo " CAIRO_VERSION_STRING "\n", "\nOpenSSL " OPENSSL_VERSION_STR "\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
    EXPECT_FALSE(std::filesystem::exists(env.home / "lib")) << "no library folder";
}

TEST(Cli, WindowModeWithoutAConsoleOption) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"song.wav"}, {"-"}, {"--debug"}, {"-x", "--add"}}) {
        Env env;
        auto r = zbtest::runExe(args, env.vars());
        EXPECT_NE(r.err.find("window"), std::string::npos) << r.err;
        EXPECT_NE(r.status, 2) << "not the usage line";
        EXPECT_EQ(r.err.find("usage:"), std::string::npos);
    }
}

TEST(Cli, DamagedLibraryIsToldOnceOnStandardError) {
    Env env;
    auto x = env.home / "x.wav";
    zbtest::soxWav(x, 1, 16, "signed-integer", 2048);
    std::filesystem::create_directories(env.home / "lib");
    zbtest::writeText(env.home / "lib" / "library.json", "{\"lists\": [[{\"id\": \"0123");
    auto r = zbtest::runExe({"--add", "1", x.string()}, env.vars());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added x (1 frames) \n");
    EXPECT_TRUE(r.err.starts_with("The library file was damaged (it is not valid JSON): it was kept as " +
                                  (env.home / "lib" / "library.json.damaged-").string()))
        << r.err;
    EXPECT_TRUE(r.err.ends_with(" and the library starts empty.\n")) << r.err;
    r = zbtest::runExe({"--add", "1", x.string()}, env.vars());
    EXPECT_EQ(r.err, "") << "told once";
}
