// SPDX-License-Identifier: GPL-3.0-or-later
// The progress line on a terminal: what a user at a terminal sees while a
// download, an install, a write or a read runs, and that nothing of it shows
// when standard error is not a terminal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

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
    // The release zip's size as the console tells it.
    std::string zipSize() const {
        return fmt::format("{:.1f} MB", double(fs::file_size(web_.root() / "dl" / "ZOLT-Borva-1.4.2-Gen2.zip")) / 1e6);
    }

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
    // and one line, as the download starts, so a log shows what took long.
    EXPECT_EQ(piped.err, "Downloading ZOLT Borva 1.4.2 for Gen 2 (" + zipSize() + ")\n");
}

TEST_F(TerminalProgress, APipedDownloadOfUnknownSizeSaysSo) {
    web_.route("/dl/ZOLT-Borva-1.4.2-Gen2.zip", {{"mode", "nolength"}, {"file", "dl/ZOLT-Borva-1.4.2-Gen2.zip"}});
    auto drive = home_ / "MPC";
    fs::create_directories(drive);
    auto piped = runExe({"--install", drive.string(), "2"}, env());
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "Downloading ZOLT Borva 1.4.2 for Gen 2 (size not announced)\n");
}

// At 40 columns the download's line keeps the fields that fit whole: no
// size or rate is ever cut in half.
TEST_F(TerminalProgress, ANarrowTerminalShowsWholeNumbers) {
    auto drive = home_ / "MPC";
    fs::create_directories(drive);
    auto r = runWatched({{"--install", drive.string(), "2"}, env(), 40});
    EXPECT_EQ(r.status, 0) << r.err;
    onlyTheLine(r.err, 40);
    const std::regex whole(R"(downloading( +\d+%(  [\d.]+ [kM]?B of [\d.]+ [kM]?B(  [\d.]+ [kM]?B/s(  \d+ s left)?)?)?)?)");
    std::size_t sized = 0;
    for (const auto& d : progressDraws(r.err)) {
        if (!d.starts_with("downloading")) continue;
        EXPECT_TRUE(std::regex_match(d, whole)) << d;
        sized += d.find(" of ") != std::string::npos;
    }
    EXPECT_GT(sized, 0u) << "the sizes fit in 40 columns: " << r.err;
}

TEST_F(TerminalProgress, NeverWiderThanTheTerminal) {
    auto drive = home_ / "MPC";
    fs::create_directories(drive);
    auto r = runWatched({{"--install", drive.string(), "2"}, env(), 16});
    EXPECT_EQ(r.status, 0) << r.err;
    onlyTheLine(r.err, 16);
    // Its padding goes first, so the share still fits, whole.
    EXPECT_TRUE(anyDraw(r.err, "downloading \\d+%")) << r.err;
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

// A write of three tables on an 80-column terminal that takes standard
// output as well, so printed lines and the progress line meet there.
static WatchedResult writeOfThreeOnATerminal(writeHome& h) {
    h.fill(3);
    Watched w{{"--write", h.plugin.string()}, h.env(), 80};
    w.stdoutToo = true;
    auto r = runWatched(w);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
}

TEST(TerminalProgressOfSlots, PrintedLinesNeverShareTheRowOfTheLine) {
    writeHome h;
    auto r = writeOfThreeOnATerminal(h);
    // Every drawing is followed by another one or by the clearing, never by
    // printed text; without the line, the text is what a pipe gets.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("((\r[^\r\n\x1b]*\x1b\\[K)+\r\x1b\\[K|[^\r\x1b]+)*"))) << r.err;
    std::string text = std::regex_replace(r.err, std::regex("\r[^\r\n\x1b]*\x1b\\[K"), "");
    EXPECT_EQ(text, runExe({"--write", h.plugin.string()}, h.env()).out);
}

// While a write runs the line is never left blank: a printed line clears
// it, and it is drawn again at once after that line, not only at the next
// slot, which may be long in coming.
TEST(TerminalProgressOfSlots, TheLineComesBackAfterEachPrintedLine) {
    writeHome h;
    auto r = writeOfThreeOnATerminal(h);
    // D a drawing, C a clearing, T printed text up to its line feed.
    std::string events;
    const std::regex token("(\r[^\r\n\x1b]+\x1b\\[K)|(\r\x1b\\[K)|([^\r\x1b]*\n)");
    std::string rest, lastDrawn, hidden;
    for (std::sregex_iterator it(r.err.begin(), r.err.end(), token), end; it != end; ++it) {
        events += (*it)[1].matched ? 'D' : (*it)[2].matched ? 'C' : 'T';
        rest += it->prefix();
        if (events.back() == 'C') hidden = lastDrawn;
        if (events.back() != 'D') continue;
        // The drawing after the printed lines is the one they hid: the
        // line came back at once, before the work went on.
        if (!hidden.empty()) {
            EXPECT_EQ((*it)[1].str(), hidden) << r.err;
        }
        hidden.clear();
        lastDrawn = (*it)[1].str();
    }
    EXPECT_EQ(rest, "") << "all of it is drawings, clearings and lines: " << r.err;
    EXPECT_NE(events.find("CT"), std::string::npos) << "lines were printed while the line showed: " << events;
    // After the first drawing, every clearing but the last is followed by
    // printed lines and then by a drawing at once.
    EXPECT_TRUE(std::regex_match(events, std::regex("T*D(D|CT+D)*CT*"))) << events << "\n" << r.err;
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
        EXPECT_EQ(piped.err.starts_with("Downloading ZOLT Borva 1.4.2 for Gen 2 ("), c.shownFirst == "downloading")
            << piped.err;
        // A pipe gets the download's line first; a terminal has the progress line.
        const std::string told = std::regex_replace(piped.err, std::regex("^Downloading ZOLT Borva [^\n]*\n"), "");
        const std::string sentence = told.substr(0, told.size() - 1);
        ASSERT_EQ(sentence.find('\n'), std::string::npos) << piped.err;

        auto r = runWatched({c.args, env(), 200});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(anyDraw(r.err, c.shownFirst + ".*")) << "the line never showed: " << r.err;
        EXPECT_EQ(terminalRows(r.err), std::vector<std::string>{sentence}) << r.err;
    }
}
