// The progress line on a terminal: what a user at a terminal sees while a
// download, an install, a write or a read runs, and that nothing of it shows
// when standard error is not a terminal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "support/plugin_folder.h"
#include "support/slow_release.h"
#include "support/tables.h"
#include "support/watched_run.h"
#include "wav/wav.h"

using namespace zbtest;

namespace {

const std::string P = pluginFolderName;

// Standard error holds nothing but drawings of the line, each followed by
// another drawing or the clearing, and ends cleared.
void onlyTheLine(const std::string& err, int columns) {
    EXPECT_TRUE(std::regex_match(err, std::regex("(\r[^\r\n\x1b]*\x1b\\[K)*"))) << err;
    EXPECT_TRUE(err.ends_with("\r\x1b[K")) << err;
    for (const auto& d : progressDraws(err)) EXPECT_LT(d.size(), std::size_t(columns)) << d;
}

bool anyDraw(const std::string& err, const std::string& pattern) {
    std::regex re(pattern);
    for (const auto& d : progressDraws(err))
        if (std::regex_match(d, re)) return true;
    return false;
}

// A port on 127.0.0.1 that nothing listens on: one the system just handed
// out and that was closed again.
int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ::close(fd);
    return ntohs(a.sin_port);
}

class TerminalProgress : public ::testing::Test {
protected:
    void SetUp() override {
        // About a second and a half, so the rate and the time left show.
        serveSlowRelease(web_, slowReleaseItems(), 30);
        fs::create_directories(home_ / "tmp");
    }
    std::map<std::string, std::string> env() const { return consoleEnv(home_.path(), web_); }

    HttpSim web_;
    TempDir home_;
};

// A library of n wavetables in USER 1 and a plugin folder to write it to.
struct writeHome {
    TempDir d;
    fs::path plugin = makePluginFolder(d.path());

    std::map<std::string, std::string> env() const {
        return {{"ZOLT_BORVA_WM_DIR", (d / "lib").string()}, {"TERM", "xterm"}};
    }
    void fill(int n) {
        for (int i = 0; i < n; ++i) {
            fs::path wav = d / ("table" + std::to_string(i) + ".wav");
            writeBytes(wav, zb::writeWav(tableOf(2, float(i))));
            auto r = runExe({"--add", "1", wav.string()}, env());
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
};

}  // namespace

TEST_F(TerminalProgress, DownloadAndInstallShowTheirProgress) {
    auto drive = home_ / "MPC";
    fs::create_directories(drive);
    auto r = runWatched({{"--install", drive.string(), "2"}, env(), 60});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "installed 1.4.2: " + (drive / "VST2 Plugins" / P).string() + "\n");
    onlyTheLine(r.err, 60);
    EXPECT_TRUE(anyDraw(r.err, R"(downloading +\d+%  [\d.]+ [kM]?B of [\d.]+ [kM]?B  [\d.]+ [kM]?B/s  \d+ s left)"))
        << r.err;
    EXPECT_TRUE(anyDraw(r.err, R"(installing +\d+%)")) << r.err;

    // Through a pipe, exactly what the command always printed.
    fs::remove_all(drive / "VST2 Plugins");
    auto piped = runExe({"--install", drive.string(), "2"}, env());
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, r.out);
    EXPECT_EQ(piped.err, "");
}

TEST_F(TerminalProgress, NeverWiderThanTheTerminal) {
    auto drive = home_ / "MPC";
    fs::create_directories(drive);
    auto r = runWatched({{"--install", drive.string(), "2"}, env(), 16});
    EXPECT_EQ(r.status, 0) << r.err;
    onlyTheLine(r.err, 16);
    EXPECT_TRUE(anyDraw(r.err, "downloading +\\d+")) << r.err;
}

TEST(TerminalProgressOfSlots, WriteAndReadShowTheSlot) {
    writeHome h;
    h.fill(3);
    auto piped = runExe({"--write", h.plugin.string()}, h.env());
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");

    auto r = runWatched({{"--write", h.plugin.string()}, h.env(), 80});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, piped.out);
    onlyTheLine(r.err, 80);
    for (int n : {1, 30}) EXPECT_TRUE(anyDraw(r.err, "writing slot " + std::to_string(n) + " of 30")) << r.err;

    r = runWatched({{"--read", h.plugin.string()}, h.env(), 80});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, runExe({"--read", h.plugin.string()}, h.env()).out);
    onlyTheLine(r.err, 80);
    EXPECT_TRUE(anyDraw(r.err, "reading slot 3 of 30")) << r.err;
}

TEST(TerminalProgressOfSlots, PrintedLinesNeverShareTheRowOfTheLine) {
    writeHome h;
    h.fill(3);
    Watched w{{"--write", h.plugin.string()}, h.env(), 80};
    w.stdoutToo = true;
    auto r = runWatched(w);
    EXPECT_EQ(r.status, 0) << r.err;
    // Every drawing is followed by another one or by the clearing, never by
    // printed text; without the line, the text is what a pipe gets.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("((\r[^\r\n\x1b]*\x1b\\[K)+\r\x1b\\[K|[^\r\x1b]+)*"))) << r.err;
    std::string text = std::regex_replace(r.err, std::regex("\r[^\r\n\x1b]*\x1b\\[K"), "");
    EXPECT_EQ(text, runExe({"--write", h.plugin.string()}, h.env()).out);
}

// A command that fails while the line shows: the terminal ends up showing
// the error sentence on a row of its own, whole, as a pipe gets it; the
// line neither shares its row nor wipes it.
TEST_F(TerminalProgress, AFailureIsShownWholeOnItsOwnRow) {
    auto drive = home_ / "MPC";
    fs::create_directories(drive);
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string shownFirst;  // a drawing of the line that comes before the failure
    };
    const std::vector<Case> cases = {
        {"a download cut half way", {"--install", drive.string(), "2"}, "downloading"},
        {"an MPC that refuses the connection",
         {"--write-ssh", "127.0.0.1:" + std::to_string(closedPort()), "/storage/VST2 Plugins/" + P},
         "connecting to the MPC"},
    };
    web_.route("/dl/ZOLT-Borva-1.4.2-Gen2.zip", {{"mode", "cut"}, {"file", "dl/ZOLT-Borva-1.4.2-Gen2.zip"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto piped = runExe(c.args, env());
        ASSERT_EQ(piped.status, 1) << piped.err;
        ASSERT_TRUE(piped.err.ends_with("\n")) << piped.err;
        const std::string sentence = piped.err.substr(0, piped.err.size() - 1);
        ASSERT_EQ(sentence.find('\n'), std::string::npos) << piped.err;

        auto r = runWatched({c.args, env(), 200});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(anyDraw(r.err, c.shownFirst + ".*")) << "the line never showed: " << r.err;
        EXPECT_EQ(terminalRows(r.err), std::vector<std::string>{sentence}) << r.err;
    }
}
