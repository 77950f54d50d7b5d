// SPDX-License-Identifier: GPL-3.0-or-later
#include <cairo.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <openssl/opensslv.h>
#include <zipconf.h>

#include <cmath>
#include <regex>

#include "support/test_support.h"
#include "wav/wav.h"

using zbtest::TempDir;

namespace {

using Env = zbtest::ConsoleEnv;

}  // namespace

// Runs the real program twice on one library and compares its whole output, then looks for both
// names in library.json, which shows that the second run kept the first one's entry.
TEST(Cli, AddPrintsTheEntry) {
    Env env;
    auto pad = env.home / "pad.wav";
    // 4096 samples on each of two channels become 4096 mono samples, which is 2 frames of 2048.
    zbtest::soxWav(pad, 2, 16, "signed-integer", 4096);
    auto r = zbtest::runExe({"--add", "2", pad.string()}, env.vars());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added pad (2 frames) 2 channels mixed to mono\n");
    EXPECT_EQ(r.err, "");

    // An empty note leaves the trailing blank.
    auto mono = env.home / "Mono Sine.wav";
    zbtest::soxWav(mono, 1, 24, "signed-integer", 2048);
    // A list number with a plus sign is taken like the plain number.
    r = zbtest::runExe({"--add", "+1", mono.string()}, env.vars());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added Mono Sine (1 frames) \n");
    auto json = zbtest::readText(env.home / "lib" / "library.json");
    EXPECT_NE(json.find("\"name\": \"pad\""), std::string::npos);
    EXPECT_NE(json.find("\"name\": \"Mono Sine\""), std::string::npos);
}

// The frames a stored wavetable holds, from the library's own table file.
std::vector<zb::frame> storedFrames(const std::filesystem::path& lib, const std::string& name) {
    // Goes through library.json because the table files are named by id, not by the name shown to
    // the user.
    auto json = zbtest::readText(lib / "library.json");
    std::smatch m;
    // [^}]* keeps the match within one JSON object, so the id belongs to the name found. It relies
    // on id being written before name. The name goes into the pattern unescaped, so pass only
    // names without regex characters.
    std::regex entry("\"id\": \"([0-9a-f]{16})\"[^}]*\"name\": \"" + name + "\"");
    if (!std::regex_search(json, m, entry)) {
        // ADD_FAILURE records the failure without returning; the ASSERT macros can't be used in a
        // function that returns a value. The empty result then fails the caller's checks as well.
        ADD_FAILURE() << name << " is not in\n" << json;
        return {};
    }
    auto t = zb::readWav(zbtest::readBytes(lib / "tables" / (m[1].str() + ".wav")));
    if (!t) {
        ADD_FAILURE() << t.error().message;
        return {};
    }
    return t->Frames;
}

// How far each frame is from one period of a sine at 2048 samples.
double offSine(const std::vector<zb::frame>& frames) {
    // No frames count as an error of 1, so an empty result can't pass a tolerance check.
    double worst = frames.empty() ? 1 : 0;
    for (const auto& f : frames)
        for (int i = 0; i < zb::frameLen; ++i)
            worst = std::max(worst, std::abs(f[i] - std::sin(2 * 3.141592653589793 * i / zb::frameLen)));
    return worst;
}

// Both sources hold one sine period per frame of their own size, so after resampling each stored
// frame must be one sine period over 2048 samples. That checks the frame split, the resampling and
// the level together.
TEST(Cli, AddOtherFrameSizesAndWtFiles) {
    Env env;
    // sox's sine of 44100 / 1024 Hz has one period in every 1024 samples.
    auto sine = env.home / "sine.wav";
    // -D turns off sox's dither, which would add noise to the samples. 4096 samples at 1024 a
    // frame give 4 frames; if the option were ignored there would be 2 frames with two periods
    // each, and both checks below would fail.
    auto r = zbtest::run({"sox", "-D", "-r", "44100", "-n", "-b", "32", "-e", "floating-point", sine.string(),
                          "synth", "4096s", "sine", "43.06640625"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = zbtest::runExe({"--add", "1", sine.string(), "--frame-size", "1024"}, env.vars());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added sine (4 frames) 1024-sample frames resampled to 2048\n");
    EXPECT_EQ(r.err, "");
    auto frames = storedFrames(env.home / "lib", "sine");
    EXPECT_EQ(frames.size(), 4u);
    EXPECT_LT(offSine(frames), 1e-4);

    // A .wt file of two 512-sample frames, 16-bit with 16384 as full scale.
    std::vector<std::uint8_t> wt{'v', 'a', 'w', 't', 0, 2, 0, 0, 2, 0, 4, 0};
    // The sizes are little-endian: the bytes 0, 2, 0, 0 are 512 samples a frame, and the next 2, 0
    // are the two frames.
    for (int f = 0; f < 2; ++f)
        for (int i = 0; i < 512; ++i) {
            // Samples are written low byte first. The cast to unsigned before the shift gives the
            // plain high byte for negative values too: at i = 384 the sine is -1, v is -16384 or
            // 0xC000, and the bytes are 0x00 and 0xC0.
            auto v = std::int16_t(std::lround(16384 * std::sin(2 * 3.141592653589793 * i / 512)));
            wt.push_back(std::uint8_t(v));
            wt.push_back(std::uint8_t(std::uint16_t(v) >> 8));
        }
    zbtest::writeBytes(env.home / "bells.wt", wt);
    r = zbtest::runExe({"--add", "2", (env.home / "bells.wt").string()}, env.vars());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added bells (2 frames) 512-sample frames resampled to 2048\n");
    frames = storedFrames(env.home / "lib", "bells");
    EXPECT_EQ(frames.size(), 2u);
    // Rounding to steps of 1/16384 already moves a sample by up to about 0.00003, so the bound is
    // wider than for the floating-point sine. A wrong full scale, such as 32768, would halve the
    // sine and miss by 0.5.
    EXPECT_LT(offSine(frames), 1e-3);

    // The frame size asked for wins over the file's own.
    r = zbtest::runExe({"--add", "3", (env.home / "bells.wt").string(), "--frame-size", "1024"}, env.vars());
    EXPECT_EQ(r.status, 0) << r.err;
    // The file's two 512-sample frames are 1024 samples in all, hence a single frame at the size
    // asked for.
    EXPECT_EQ(r.out, "added bells (1 frames) 1024-sample frames resampled to 2048\n");
}

// Every bad option must end with status 2, the reason and the usage line on standard error, and
// nothing on standard output.
TEST(Cli, BadFrameSizesAreUsageErrors) {
    const std::string usage =
        "usage: --add LIST WAV | --write FOLDER | --write-ssh HOST FOLDER | --find-ssh HOST | --latest GEN | "
        "--install DRIVE GEN | --install-ssh HOST GEN\nTry 'zolt-borva-wm --help'.\n";
    const std::string bad = "The frame size must be a whole number of samples from 16 to 65536.\n";
    Env env;
    auto x = env.home / "x.wav";
    // Longer than the largest frame size allowed, so that --frame-size 65536 still finds one whole
    // frame at the end of this test.
    zbtest::soxWav(x, 1, 16, "signed-integer", 70000);
    struct Case {
        std::vector<std::string> options;
        std::string err;
    };
    // 15 and 65537 lie just outside the range. "1k" shows that a number at the start isn't enough,
    // and a repeated option is refused even when both values agree.
    const std::vector<Case> cases = {
        {{"--frame-size", "15"}, bad + usage},
        {{"--frame-size", "65537"}, bad + usage},
        {{"--frame-size", "1k"}, bad + usage},
        {{"--frame-size", ""}, bad + usage},
        {{"--frame-size"}, "Missing N after --frame-size.\n" + usage},
        {{"--frame-size", "512", "--frame-size", "512"}, "--frame-size is given twice.\n" + usage},
        {{"--frames", "512"}, "Unknown option --frames for --add.\n" + usage},
    };
    for (const auto& c : cases) {
        // The list and the file are valid, so only the options can be the cause of the error.
        std::vector<std::string> args{"--add", "1", x.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = zbtest::runExe(args, env.vars());
        EXPECT_EQ(r.status, 2) << c.options[0];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // All the runs share one library, so this single look after the loop covers each of them.
    EXPECT_EQ(zbtest::readText(env.home / "lib" / "library.json").find("\"name\": \"x\""), std::string::npos)
        << "nothing was added";

    // The ends of the range are taken.
    for (const char* n : {"16", "65536"}) {
        auto r = zbtest::runExe({"--add", "1", x.string(), "--frame-size", n}, env.vars());
        EXPECT_EQ(r.status, 0) << n << ": " << r.err;
        // Only the start is compared, because the number of frames differs between the two sizes.
        EXPECT_TRUE(r.out.starts_with("added x (")) << r.out;
    }
}

// These calls are well formed but can't be carried out, so they end with status 1 and one
// sentence, without the usage line that goes with status 2.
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
    // The first three use a good file, so the list alone is wrong. The last has both a bad list
    // and a missing file and expects the message about the file, which fixes the order of the
    // checks. /dev/zero has no end, so it must be refused for not being a regular file, not read
    // through.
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

// A usage error says what was wrong, then the usage line and where to look.
TEST(Cli, UsageErrorsSayWhatWasWrong) {
    const std::string usage =
        "usage: --add LIST WAV | --write FOLDER | --write-ssh HOST FOLDER | --find-ssh HOST | --latest GEN | "
        "--install DRIVE GEN | --install-ssh HOST GEN\nTry 'zolt-borva-wm --help'.\n";
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    // The escape character in --bad must come back as the four characters \x1b, so that an
    // argument can't send control codes to the terminal. When several arguments are missing, the
    // first one is named. -h is reported as --help.
    const std::vector<Case> cases = {
        {{"--"}, "Unknown command --."},
        {{"--ADD", "1", "x.wav"}, "Unknown command --ADD."},
        {{"--HELP"}, "Unknown command --HELP."},
        {{"--debugx"}, "Unknown command --debugx."},
        {{"--bad\x1b[2J"}, "Unknown command --bad\\x1b[2J."},
        {{"--add", "1"}, "Missing WAV: --add takes LIST WAV."},
        {{"--add"}, "Missing LIST: --add takes LIST WAV."},
        {{"--read"}, "Missing FOLDER: --read takes FOLDER."},
        {{"--write"}, "Missing FOLDER: --write takes FOLDER."},
        {{"--write-ssh", "h"}, "Missing FOLDER: --write-ssh takes HOST FOLDER."},
        {{"--install", "d"}, "Missing GEN: --install takes DRIVE GEN."},
        {{"--add", "1", "x.wav", "extra"}, "Extra argument extra: --add takes LIST WAV."},
        {{"--read", "a", "b"}, "Extra argument b: --read takes FOLDER."},
        {{"--help", "extra"}, "Extra argument extra: --help takes none."},
        {{"--version", "--help"}, "Extra argument --help: --version takes none."},
        {{"-h", "-h"}, "Extra argument -h: --help takes none."},
    };
    for (const auto& c : cases) {
        // A new environment for each case, so the library folder found below was left by this very
        // run.
        Env env;
        auto r = zbtest::runExe(c.args, env.vars());
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.err, c.reason + "\n" + usage);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(env.libraryExists()) << "every console run with a usage error leaves the library folder in place";
    }
}

// The help is checked by its layout more than its wording: each entry needs its own line, a
// description and a place in the right column.
TEST(Cli, HelpNamesEveryCommandAndSetting) {
    Env env;
    auto r = zbtest::runExe({"--help"}, env.vars());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(env.home / "lib")) << "the help creates no library folder";
    auto h = zbtest::runExe({"-h"}, env.vars());
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.err, "");
    EXPECT_EQ(h.out, r.out) << "-h is --help";
    EXPECT_FALSE(std::filesystem::exists(env.home / "lib"));
    // Each command with its arguments, then its description on the same line.
    for (const char* call :
         {"--add LIST WAV", "--read FOLDER", "--write FOLDER", "--write-ssh HOST FOLDER", "--find-ssh HOST",
          "--latest GEN", "--install DRIVE GEN", "--install-ssh HOST GEN", "--check-update FOLDER",
          "--update FOLDER", "--update-ssh HOST FOLDER", "--help", "--version", "--sets", "--save-set NAME",
          "--load-set NAME", "--delete-set NAME"}) {
        // The call must start two blanks in and be followed by at least two more and a lowercase
        // description. The calls hold no regex characters, so they can go into the pattern as they
        // are.
        std::regex row("\n  " + std::string(call) + "  +[a-z][^\n]+\n");
        EXPECT_TRUE(std::regex_search(r.out, row)) << call << " in\n" << r.out;
    }
    // A command's options under it, and an example of each kind of file.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("--add LIST WAV  +[^\n]+\n    --frame-size N  +[a-z]")))
        << r.out;
    for (const char* example : {"\n  zolt-borva-wm --add 2 bells.wt\n", " --frame-size 1024\n"})
        EXPECT_NE(r.out.find(example), std::string::npos) << example;
    for (const char* setting : {"ZOLT_BORVA_WM_DIR", "ZOLT_BORVA_WM_PASSWORD", "ZOLT_BORVA_WM_DOWNLOAD"}) {
        std::regex row("\n  " + std::string(setting) + "  +[a-z][^\n]+\n");
        EXPECT_TRUE(std::regex_search(r.out, row)) << setting;
    }
    std::istringstream lines(r.out);
    // getline drops the line feed, so 79 is the longest text a line may have.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

// The expected versions come from the headers this test is compiled with, so the test and the
// program have to be built against the same libraries.
TEST(Cli, VersionNamesTheLibrariesBuiltWithAndCreatesNothing) {
    Env env;
    auto r = zbtest::runExe({"--version"}, env.vars());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^zolt-borva-wm [0-9]+\\.[0-9]+\\.[0-9]+\nbuilt with:\n"))) << r.out;
    // Put together from libssh's three version numbers; the other libraries' macros below are
    // string literals and join directly.
    const std::string ssh = std::to_string(LIBSSH_VERSION_MAJOR) + "." + std::to_string(LIBSSH_VERSION_MINOR) +
                            "." + std::to_string(LIBSSH_VERSION_MICRO);
    // The line feeds on both sides make the whole line match, so a version such as 1.2 isn't found
    // inside 1.20.
    for (const std::string& line : std::vector<std::string>{"\nlibssh " + ssh + "\n", "\nlibcurl " LIBCURL_VERSION "\n", "\nlibzip " LIBZIP_VERSION "\n",
          "\ncairo " CAIRO_VERSION_STRING "\n", "\nOpenSSL " OPENSSL_VERSION_STR "\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
    EXPECT_FALSE(std::filesystem::exists(env.home / "lib")) << "no library folder";
}

TEST(Cli, WindowModeWithoutAConsoleOption) {
    // A command counts only in first place: after -x, --add no longer starts a console run. A file
    // name, a lone "-" and --debug lead to the window as well.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"song.wav"}, {"-"}, {"--debug"}, {"-x", "--add"},
                                              // After "--" every name is a file, even one like a command.
                                              {"--", "song.wav"}, {"--", "--add", "1", "x.wav"},
                                              {"--debug", "--", "--help"}}) {
        Env env;
        auto r = zbtest::runExe(args, env.vars());
        // The run is expected to fail at the window with a message that says so, which shows that
        // it got past the command line.
        EXPECT_NE(r.err.find("window"), std::string::npos) << r.err;
        EXPECT_NE(r.status, 2) << "not the usage line";
        EXPECT_EQ(r.err.find("usage:"), std::string::npos);
    }
}

// A damaged library must not block the command: the old file is set aside, the table is added to
// an empty library and the status stays 0.
TEST(Cli, DamagedLibraryIsToldOnceOnStandardError) {
    Env env;
    auto x = env.home / "x.wav";
    zbtest::soxWav(x, 1, 16, "signed-integer", 2048);
    std::filesystem::create_directories(env.home / "lib");
    // The JSON breaks off inside a string. The folder is made first because the program hasn't run
    // yet in this environment.
    zbtest::writeText(env.home / "lib" / "library.json", "{\"lists\": [[{\"id\": \"0123");
    auto r = zbtest::runExe({"--add", "1", x.string()}, env.vars());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added x (1 frames) \n");
    // The message is compared up to "damaged-" and again from " and the library", which leaves the
    // rest of the kept file's name open.
    EXPECT_TRUE(r.err.starts_with("The library file was damaged (it is not valid JSON): it was kept as " +
                                  (env.home / "lib" / "library.json.damaged-").string()))
        << r.err;
    EXPECT_TRUE(r.err.ends_with(" and the library starts empty.\n")) << r.err;
    // By now the first run has written a valid library.json, so there is nothing left to report.
    r = zbtest::runExe({"--add", "1", x.string()}, env.vars());
    EXPECT_EQ(r.err, "") << "told once";
}
