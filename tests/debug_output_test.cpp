// SPDX-License-Identifier: GPL-3.0-or-later
// --debug: the real commands against a folder, the simulated MPC (OpenSSH)
// and the test web server, and the lines they print on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "http-sim/http_sim.h"
#include "http-sim/release_zip.h"
#include "support/mpc_sim.h"
#include "support/plugin_folder.h"

using namespace zbtest;

namespace {

// Names the plugin folder on the drive. The tests append it to local, remote and zip paths alike,
// and pass it through escapedForRegex before it goes into a pattern.
const std::string P = "ZOLT - VST - ZOLT Borva";

// Keeps only the lines that carry the debug prefix, in their order. Other text on standard error
// drops out here, so the tests that allow no other text walk the raw output themselves.
std::vector<std::string> debugLines(const std::string& err) {
    std::vector<std::string> out;
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);)
        if (l.starts_with("debug: ")) out.push_back(l);
    return out;
}

// The number of lines that match the pattern whole.
std::size_t count(const std::vector<std::string>& lines, const std::string& pattern) {
    const std::regex re(pattern);
    // regex_match needs the entire line to fit, so a pattern has to account for the end of a line
    // too, with took or a closing ".*".
    return std::size_t(std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return std::regex_match(l, re); }));
}

std::string escapedForRegex(const std::string& s) {
    // In the replacement, "$&" stands for the matched character, so each special character gets a
    // backslash before it: "U1-01.wav" becomes "U1-01\.wav", and its dot no longer matches just
    // any character.
    return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Times vary from run to run, so only their form is matched: " in 12 ms" and " in 1.5 s" both fit,
// with at most one digit after the point.
const std::string took = R"( in [0-9]+(\.[0-9])? m?s)";

class DebugOutput : public ::testing::Test {
protected:
    void SetUp() override {
        soxWav(home_ / "saw.wav", 1, 16, "signed-integer", 2048 * 2, 220);
        auto r = runExe({"--add", "1", (home_ / "saw.wav").string()}, env());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "no debug lines without --debug";
    }
    // Puts the library under home_, so the commands of one test share a library and leave any
    // other on the computer alone. Tests add or replace entries in the returned map before a run.
    std::map<std::string, std::string> env(const std::string& password = "") const {
        return {{"ZOLT_BORVA_WM_DIR", (home_ / "lib").string()},
                {"ZOLT_BORVA_WM_PASSWORD", password},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""}};
    }
    // GoogleTest builds a new fixture for each test, so each starts with a new folder holding only
    // the table that SetUp adds.
    TempDir home_;
};

}  // namespace

TEST_F(DebugOutput, EachFileWrittenToAFolder) {
    const auto plugin = makePluginFolder(home_ / "usb");
    const auto tables = (plugin.parent_path() / "ZOLT Wavetables").string();
    auto quiet = runExe({"--write", plugin.string()}, env());
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    // Files that already hold the right bytes are not written again, so the tables must go or the
    // runs below would have no "wrote" line for them.
    fs::remove_all(tables);

    // Anywhere among the arguments, once or more.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--debug", "--write", plugin.string()},
                                                                  {"--write", plugin.string(), "--debug", "--debug"}}) {
        // The first argument tells the two rounds apart: "--debug" in one, "--write" in the other.
        SCOPED_TRACE(args[0]);
        auto r = runExe(args, env());
        ASSERT_EQ(r.status, 0) << r.err;
        auto lines = debugLines(r.err);
        EXPECT_EQ(count(lines, "debug: wrote " + escapedForRegex(tables + "/U1-01.wav") + R"( \([0-9]+ bytes\))"), 1u)
            << r.err;
        EXPECT_EQ(count(lines, "debug: wrote " + escapedForRegex(tables + "/names.txt") + R"( \([0-9]+ bytes\))"), 1u)
            << r.err;
        // Comparing with lines.size() rather than a fixed number means that each debug line must
        // be a "wrote" or a "removed" one.
        EXPECT_EQ(count(lines, "debug: (wrote|removed) .*"), lines.size()) << "a local write runs no remote command: " << r.err;
        std::istringstream all(r.err);
        for (std::string l; std::getline(all, l);) EXPECT_TRUE(l.starts_with("debug: ")) << l;
        fs::remove_all(tables);
    }
    // Once the files hold their bytes already, none is written.
    ASSERT_EQ(runExe({"--write", plugin.string()}, env()).status, 0);
    auto r = runExe({"--debug", "--write", plugin.string()}, env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(debugLines(r.err), "debug: wrote .*U1-01.wav.*"), 0u) << "unchanged, so not written: " << r.err;
}

TEST_F(DebugOutput, EachRemoteCommandAndFileOverSsh) {
    ZB_REQUIRE_MPC_SIM();
    // An unusual text, so that finding it in the output can only mean that the password was
    // printed.
    const std::string password = "pw-that-must-not-show";
    MpcSimOptions o;
    o.password = password;
    MpcSim sim(o);
    ASSERT_TRUE(sim.running()) << sim.error();
    makePluginFolder(sim.dir() / "storage");
    // The folder as the simulated MPC names it; on this side the same folder lies under sim.dir().
    const std::string plugin = "/storage/VST2 Plugins/" + P;

    auto r = runExe({"--debug", "--write-ssh", sim.address(), plugin}, env(password));
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = debugLines(r.err);
    const std::string host = escapedForRegex(sim.address());
    // A lower bound, since the number of connections is not what this test fixes. The file lines
    // below are counted exactly.
    EXPECT_GE(count(lines, "debug: ssh " + host + ": connect as root: done" + took), 1u) << r.err;
    // The digests, the zip, the moves: each a command with its status and time.
    EXPECT_GE(count(lines, "debug: ssh " + host + ": .*: status 0" + took), 3u) << r.err;
    EXPECT_EQ(count(lines, "debug: wrote " + escapedForRegex("/storage/VST2 Plugins/ZOLT Wavetables/U1-01.wav") +
                               " on " + host),
              1u)
        << r.err;
    EXPECT_EQ(count(lines, "debug: wrote .*names.txt on " + host), 1u) << r.err;
    EXPECT_EQ(r.err.find(password), std::string::npos) << "the password never shows";
    std::istringstream all(r.err);
    for (std::string l; std::getline(all, l);) EXPECT_TRUE(l.starts_with("debug: ")) << l;

    // A login the MPC refuses is told too.
    auto refused = runExe({"--find-ssh", sim.address(), "--debug"}, env("wrong-" + password));
    EXPECT_EQ(refused.status, 1);
    // The ".+" accepts any reason for the refusal, but there must be one, followed by the time
    // taken.
    EXPECT_EQ(count(debugLines(refused.err), "debug: ssh " + host + ": connect as root: .+" + took), 1u)
        << refused.err;
    EXPECT_EQ(refused.err.find(password), std::string::npos);
}

TEST_F(DebugOutput, EachHttpRequestWithoutItsSecrets) {
    HttpSim web;
    web.file("/dl/index.html", R"(<a href="ZOLT-Borva-1.4.2-Gen2.zip">2</a>)");
    {
        TempDir d;
        makeZip(d / "r.zip", releaseItems("1.4.2", "aarch64", "Release/" + P + "/"));
        // The zip is built in a folder that is gone after this block; the server goes on with its
        // own copy under web.root().
        web.fileCopy("/files/r.zip", d / "r.zip");
    }
    // The zip's link sends on to an address signed in its query, as a
    // file host does.
    web.route("/dl/ZOLT-Borva-1.4.2-Gen2.zip", {{"status", 302}, {"location", "/files/r.zip?sig=hushhush"}});
    const auto zipSize = fs::file_size(web.root() / "files" / "r.zip");
    auto e = env();
    // A page address that carries a user and a password.
    const std::string page = web.url("/dl/");
    e["ZOLT_BORVA_WM_DOWNLOAD"] = std::regex_replace(page, std::regex("://"), "://me:topsecret@");
    auto drive = home_ / "MPC";
    fs::create_directories(drive);
    auto r = runExe({"--install", drive.string(), "2", "--debug"}, e);
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = debugLines(r.err);
    EXPECT_EQ(count(lines, "debug: GET " + escapedForRegex(page) + R"(: 200 \([0-9]+ bytes\))" + took), 1u) << r.err;
    // A redirected request makes one line with both addresses and the final status. The pattern
    // has ": 200" straight after "r.zip", so a query left on the second address would not match.
    EXPECT_EQ(count(lines, "debug: GET " + escapedForRegex(web.url("/dl/ZOLT-Borva-1.4.2-Gen2.zip")) + " -> " +
                               escapedForRegex(web.url("/files/r.zip")) + ": 200 \\(" + std::to_string(zipSize) +
                               " bytes\\)" + took),
              1u)
        << r.err;
    for (const char* secret : {"topsecret", "hushhush", "me:"})
        EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << " in " << r.err;
    // The plugin's files, unpacked beside the plugin folder, then moved in.
    const std::string plugins = escapedForRegex((drive / "VST2 Plugins").string());
    // The ".*" stands for the folder the zip is unpacked into, whose name the test leaves open.
    // The "moved" line below then ends in the plugin folder's own name.
    EXPECT_EQ(count(lines, "debug: wrote " + plugins + "/.*/plugin.json \\([0-9]+ bytes\\)"), 1u) << r.err;
    EXPECT_EQ(count(lines, "debug: moved " + plugins + "/.* to " + plugins + "/" + escapedForRegex(P)), 1u) << r.err;

    // A request answered with an error says so.
    e["ZOLT_BORVA_WM_DOWNLOAD"] = web.url("/missing/");
    auto missing = runExe({"--latest", "2", "--debug"}, e);
    EXPECT_EQ(missing.status, 1);
    // An error answer has a body as well, so the line keeps its form, with byte count and time,
    // and only the status differs.
    EXPECT_EQ(count(debugLines(missing.err), "debug: GET " + escapedForRegex(web.url("/missing/")) +
                                                 R"(: 404 \([0-9]+ bytes\))" + took),
              1u)
        << missing.err;
}
