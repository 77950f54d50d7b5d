// SPDX-License-Identifier: GPL-3.0-or-later
// `--add LIST WAV --recording` run as a process on WAVs made by sox: what it
// prints, what the library then holds, and what it refuses.
#include <gtest/gtest.h>

#include <regex>

#include "support/test_support.h"
#include "wav/wav.h"

using zbtest::TempDir;

namespace {

using Env = zbtest::ConsoleEnv;

// Each test sets up its own environment, runs the program in it as a child process, and judges it
// by exit status, both output streams and, where sounds are added, the library's JSON. The input
// WAVs are synthesized into the environment's home folder, and their file names matter, because
// the name without its extension is what the library shows. A sox run that fails is recorded as a
// test failure, but the path is still returned, so later checks in that test may fail as well.
std::filesystem::path soxWav(const Env& env, const std::string& name, const std::vector<std::string>& synth) {
    auto wav = env.home / name;
    std::vector<std::string> argv{"sox", "-D", "-n", "-r", "44100", "-b", "16", wav.string(), "synth"};
    argv.insert(argv.end(), synth.begin(), synth.end());
    auto r = zbtest::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return wav;
}

}  // namespace

TEST(AddRecording, StoresThePeriodsAndSaysSo) {
    Env env;
    auto wav = soxWav(env, "Low String.wav", {"1.5", "pluck", "110"});
    auto r = zbtest::runExe({"--add", "2", wav.string(), "--recording"}, env.vars());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::smatch m;
    // The pitch may come out 1 Hz either side of the 110 asked of sox. Its last digits form group
    // 2, so the second frame count is group 3.
    ASSERT_TRUE(std::regex_match(r.out, m,
                                 std::regex("added Low String \\(([0-9]+) frames\\) a recording at 1(09|10|11) Hz "
                                            "made into ([0-9]+) frames\n")))
        << r.out;
    EXPECT_EQ(m[1].str(), m[3].str());

    // The stored table is the one printed: that many frames, peaking at 1.
    auto json = env.library();
    std::smatch id;
    // [^}]* can't cross a closing brace, so the id and the name have to come from the same JSON
    // object.
    ASSERT_TRUE(std::regex_search(json, id, std::regex("\"id\": \"([0-9a-f]{16})\"[^}]*\"name\": \"Low String\"")))
        << json;
    // The id is also the stored file's name, which leads from the library entry to its samples.
    auto t = zb::readWav(zbtest::readBytes(env.home / "lib" / "tables" / (id[1].str() + ".wav")));
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(std::to_string(t->Frames.size()), m[1].str());
    float peak = 0;
    for (const auto& f : t->Frames)
        for (float v : f) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 1.0f, 1e-6);

    // Options come in any order after the arguments.
    auto sine = soxWav(env, "sine.wav", {"1", "sine", "440"});
    r = zbtest::runExe({"--add", "+3", sine.string(), "--recording"}, env.vars());
    EXPECT_EQ(r.status, 0) << r.err;
    // One second at 440 Hz holds about 440 periods, more than frameLimit, so the table comes out
    // at the full 256 frames.
    EXPECT_EQ(r.out, "added sine (256 frames) a recording at 440 Hz made into 256 frames\n");
}

TEST(AddRecording, RefusalsAddNothing) {
    Env env;
    auto noise = soxWav(env, "noise.wav", {"2", "whitenoise"});
    auto sine = soxWav(env, "sine.wav", {"1", "sine", "440"});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string usage =
        "usage: --add LIST WAV | --write FOLDER | --write-ssh HOST FOLDER | --find-ssh HOST | --latest GEN | "
        "--install DRIVE GEN | --install-ssh HOST GEN\nTry 'zolt-borva-wm --help'.\n";
    // Only the noise is refused for its sound. The other cases use a sine like the one the test
    // above adds, so their refusal comes from the arguments. Status 2 goes with a message followed
    // by the usage text, status 1 with the message alone.
    const std::vector<Case> cases = {
        {{"--add", "1", noise.string(), "--recording"}, 1, "The sound has no steady pitch.\n"},
        {{"--add", "1", sine.string(), "--recording", "--frame-size", "1024"},
         1,
         "A recording's frames are its periods, so --frame-size does not go with --recording.\n"},
        {{"--add", "4", sine.string(), "--recording"}, 1, "No such list.\n"},
        {{"--add", "1", sine.string(), "--recording", "--recording"}, 2, "--recording is given twice.\n" + usage},
        {{"--add", "1", sine.string(), "--recording", "yes"},
         2,
         "Extra argument yes: --add takes LIST WAV.\n" + usage},
    };
    for (const auto& c : cases) {
        auto r = zbtest::runExe(c.args, env.vars());
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // Looked at once after all the cases, which share one library, so an entry left behind by any
    // of them would show here.
    auto json = env.library();
    EXPECT_EQ(json.find("\"name\": \"noise\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"name\": \"sine\""), std::string::npos) << json;
}

TEST(AddRecording, HelpTellsTheOptionWithAnExample) {
    Env env;
    auto r = zbtest::runExe({"--help"}, env.vars());
    EXPECT_EQ(r.status, 0);
    // The option needs a line of its own, indented by four spaces, with a description that starts
    // in lower case.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n    --recording  +[a-z][^\n]+\n"))) << r.out;
    EXPECT_NE(r.out.find("\n  zolt-borva-wm --add 3 sung-vowel.wav --recording\n"), std::string::npos) << r.out;
}
