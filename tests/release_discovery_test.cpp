// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "http-sim/http_sim.h"
#include "install/release.h"
#include "platform/files.h"

using namespace zb;
using namespace zbtest;

namespace {

// Reads files of a local folder; enough to test the version reader.
class dirTarget : public target {
public:
    explicit dirTarget(fs::path base) : base_(std::move(base)) {}
    void close() override {}
    // These overrides return an error, so a test whose code came to write, copy or remove through
    // this target would see a failure and not a quiet success.
    Status copyFile(const std::string&, const std::string&) override { return fail("unused"); }
    Status remove(const std::string&) override { return fail("unused"); }
    std::string where() const override { return base_.string(); }
    Status write(const std::string&, const Bytes&) override { return fail("unused"); }
    Status reaches(const std::string&) const override { return fail("unused"); }

protected:
    // The size limit is ignored and the whole file is read. For a name that isn't in the folder
    // the caller gets whatever readFile returns, which is how the case without a file is played.
    Result<Bytes> readAtMost(const std::string& name, std::size_t) override { return readFile(base_ / name); }

private:
    fs::path base_;
};

// Points downloadBase at a test server for the length of a scope. The environment belongs to the
// whole process and the destructor unsets the variable without restoring an earlier value, so two
// of these must not overlap.
class DownloadEnv {
public:
    explicit DownloadEnv(const std::string& value) { ::setenv("ZOLT_BORVA_WM_DOWNLOAD", value.c_str(), 1); }
    ~DownloadEnv() { ::unsetenv("ZOLT_BORVA_WM_DOWNLOAD"); }
};

}  // namespace

TEST(ParseLinks, FindsReleasesInOrderWithFileNames) {
    struct Case {
        std::string page;
        std::vector<std::string> versions;
        std::vector<int> gens;
        std::vector<std::string> firstFiles;
        std::vector<std::string> secondFiles;
    };
    // The expected lists run in parallel, one element for each link found. Names are rebuilt, not
    // copied from the page: "zolt-borva-1.10.0-gen2.ZIP" comes back in the standard letter case,
    // and 01.04.002 becomes 1.4.2. A blank before the version may be written %20, + or as white
    // space.
    std::vector<Case> cases = {
        {R"(<a href="ZOLT-Borva-1.4.2-Gen2.zip">x</a> <a href="zolt-borva-1.10.0-gen2.ZIP">)",
         {"1.4.2", "1.10.0"},
         {2, 2},
         {"ZOLT-Borva-1.4.2-Gen2.zip", "ZOLT-Borva-1.10.0-Gen2.zip"},
         {"ZOLT-Borva- 1.4.2-Gen2.zip", "ZOLT-Borva- 1.10.0-Gen2.zip"}},
        {"ZOLT-Borva-%201.5.0-Gen1.zip", {"1.5.0"}, {1}, {"ZOLT-Borva- 1.5.0-Gen1.zip"}, {"ZOLT-Borva-1.5.0-Gen1.zip"}},
        {"ZOLT-Borva-+1.5.0-Gen1.zip", {"1.5.0"}, {1}, {"ZOLT-Borva- 1.5.0-Gen1.zip"}, {"ZOLT-Borva-1.5.0-Gen1.zip"}},
        {"ZOLT-Borva- \t1.5.0-Gen1.zip", {"1.5.0"}, {1}, {"ZOLT-Borva- 1.5.0-Gen1.zip"}, {"ZOLT-Borva-1.5.0-Gen1.zip"}},
        {"plain text ZOLT-Borva-01.04.002-Gen1.zip", {"1.4.2"}, {1}, {"ZOLT-Borva-1.4.2-Gen1.zip"},
         {"ZOLT-Borva- 1.4.2-Gen1.zip"}},
        {"ZOLT-Borva-1.4.2-Gen3.zip ZOLT-Borva-1.4-Gen2.zip ZOLT-Borva-1.4.2-Gen2.tar", {}, {}, {}, {}},
        // Named twice: two records.
        {"ZOLT-Borva-2.0.0-Gen2.zip ZOLT-Borva-2.0.0-Gen2.zip", {"2.0.0", "2.0.0"}, {2, 2},
         {"ZOLT-Borva-2.0.0-Gen2.zip", "ZOLT-Borva-2.0.0-Gen2.zip"},
         {"ZOLT-Borva- 2.0.0-Gen2.zip", "ZOLT-Borva- 2.0.0-Gen2.zip"}},
    };
    for (const auto& c : cases) {
        auto found = parseLinks(c.page);
        // The loop below indexes the expected lists by the number found, so a wrong count has to
        // end the test here.
        ASSERT_EQ(found.size(), c.versions.size()) << c.page;
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].Version, c.versions[i]) << c.page;
            EXPECT_EQ(found[i].Gen, c.gens[i]) << c.page;
            // Each record carries both spellings of its file name, with and without the blank. The
            // spelling used on the page comes first and the other second.
            ASSERT_EQ(found[i].files.size(), 2u);
            EXPECT_EQ(found[i].files[0], c.firstFiles[i]) << c.page;
            EXPECT_EQ(found[i].files[1], c.secondFiles[i]) << c.page;
        }
    }
}

TEST(Newest, ComparesNumbersAndKeepsTheFirstOfEqualVersions) {
    // As text 1.9.3 would sort after 1.10.0; as numbers 10 beats 9. The 9.0.0 link is the highest
    // of all but is Gen 1, so asking for Gen 2 passes over it.
    auto found = parseLinks(
        "ZOLT-Borva-1.9.3-Gen2.zip ZOLT-Borva-%201.10.0-Gen2.zip ZOLT-Borva-1.10.0-Gen2.zip ZOLT-Borva-9.0.0-Gen1.zip");
    auto best = newest(found, 2);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->Version, "1.10.0");
    EXPECT_EQ(best->files[0], "ZOLT-Borva- 1.10.0-Gen2.zip");  // the first of the two
    // With no release of the wanted Gen the result is empty.
    EXPECT_FALSE(newest(parseLinks("ZOLT-Borva-1.0.0-Gen1.zip"), 2));
}

TEST(FileURL, EscapesOnePathSegment) {
    EXPECT_EQ(fileURL("https://h/d/", "ZOLT-Borva- 1.4.2-Gen2.zip"), "https://h/d/ZOLT-Borva-%201.4.2-Gen2.zip");
    // The base is joined on as it stands and only the name is escaped. A slash in the name becomes
    // %2F, so it can't start another path segment, while $ & : = @ ~ and _ stay as they are.
    EXPECT_EQ(fileURL("b/", "a+b/c?d#e,f;g$&:=@~_"), "b/a%2Bb%2Fc%3Fd%23e%2Cf%3Bg$&:=@~_");
    // Bytes outside ASCII are escaped one by one in upper-case hex. The percent sign is escaped
    // too, so a name that is already escaped would be escaped twice.
    EXPECT_EQ(fileURL("b/", "\xc3\xa9%"), "b/%C3%A9%25");
}

TEST(DownloadBase, EnvironmentReplacesTheDefaultWithOneSlash) {
    ::unsetenv("ZOLT_BORVA_WM_DOWNLOAD");
    // The variable is unset first, as a value from the shell that runs the tests would hide the
    // default.
    EXPECT_TRUE(downloadBase().starts_with("https://"));
    EXPECT_TRUE(downloadBase().ends_with("/wiki/plugins/download/zolt-borva/"));
    {
        DownloadEnv env("http://127.0.0.1:9/x///");
        EXPECT_EQ(downloadBase(), "http://127.0.0.1:9/x/");
    }
    {
        // An empty value counts as no value, so the default is used.
        DownloadEnv env("");
        EXPECT_TRUE(downloadBase().ends_with("/wiki/plugins/download/zolt-borva/"));
    }
}

TEST(LinkPages, AddsThePageTwoLevelsUp) {
    // Going two levels up drops "zolt-borva/" and then "download/", which leaves /wiki/plugins/.
    // The given page stays first, and that order later decides between equal versions.
    EXPECT_EQ(linkPages("https://h.example/wiki/plugins/download/zolt-borva/"),
              (std::vector<std::string>{"https://h.example/wiki/plugins/download/zolt-borva/",
                                        "https://h.example/wiki/plugins/"}));
    // With only one segment to drop, the second page is the root of the host. A text that is no
    // URL has no page above it and is returned alone.
    EXPECT_EQ(linkPages("http://h:81/one/"), (std::vector<std::string>{"http://h:81/one/", "http://h:81/"}));
    EXPECT_EQ(linkPages("not a url/"), (std::vector<std::string>{"not a url/"}));
}

TEST(ParseVersion, AcceptsOnlyThreeNonNegativeNumbers) {
    struct Case {
        const char* text;
        bool valid;
        std::array<long long, 3> v;
    };
    // White space around the text, a plus sign and leading zeros are accepted. "-0" passes because
    // its value is 0, while -1 is refused, and so are two signs in a row. The number with twenty
    // digits doesn't fit a long long and makes the version invalid instead of wrapping round.
    std::vector<Case> cases = {
        {" 1.4.2\n", true, {1, 4, 2}}, {"1.4", false, {}},        {"v1.4.2", false, {}},
        {"1.4.2.0", false, {}},        {"+1.04.2", true, {1, 4, 2}}, {"1.-1.2", false, {}},
        {"1.-0.2", true, {1, 0, 2}},   {"1..2", false, {}},       {"1.4.2a", false, {}},
        {"1.+-4.2", false, {}},        {"", false, {}},           {"99999999999999999999.0.0", false, {}},
    };
    for (const auto& c : cases) {
        auto p = parseVersion(c.text);
        EXPECT_EQ(p.valid, c.valid) << c.text;
        // The numbers are compared only for a valid version, so nothing is promised about them
        // after a refusal.
        if (c.valid) {
            EXPECT_EQ(p.v, c.v) << c.text;
        }
    }
}

TEST(Newer, ComparesMajorMinorPatch) {
    // Patch 10 is newer than 9 because numbers are compared, not text. The installed text may have
    // white space around it, as it can come straight from a file.
    auto r = parseLinks("ZOLT-Borva-1.4.10-Gen2.zip").at(0);
    EXPECT_TRUE(newer(r, "1.4.9"));
    EXPECT_TRUE(newer(r, " 1.3.99\n"));
    EXPECT_FALSE(newer(r, "1.4.10"));
    EXPECT_FALSE(newer(r, "1.5.0"));
    // An installed version that parseVersion refuses gives false, the same answer as an equal or
    // later one.
    EXPECT_FALSE(newer(r, "1.4"));
    EXPECT_FALSE(newer(r, "v1.4.2"));
    EXPECT_FALSE(newer(parseLinks("ZOLT-Borva-1.4.2-Gen2.zip").at(0), " 1.4.2\n"));
}

TEST(InstalledVersion, ReadsVersionAndGenOfArch) {
    struct Case {
        const char* json;  // nullptr: no file
        std::string version;
        int gen;
    };
    // Keys match in any letter case, and the version text is returned untouched, blanks included.
    // armv7 and armv7l give Gen 1, aarch64 Gen 2 and another arch 0. A version that isn't a string
    // is left empty without losing the Gen.
    std::vector<Case> cases = {
        {R"({"version": "1.4.2", "arch": "armv7l"})", "1.4.2", 1},
        {R"({"VERSION": " 2.0.0 ", "Arch": "aarch64", "x": [1]})", " 2.0.0 ", 2},
        {R"({"version": "1.4.2", "arch": "x86_64"})", "1.4.2", 0},
        {R"({"version": 3, "arch": "armv7"})", "", 1},
        {"not json", "", 0},
        {nullptr, "", 0},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so the case without a file can't find the one written by the
        // case before it.
        TempDir dir;
        if (c.json) writeText(dir / "mpc-plugin.json", c.json);
        dirTarget t(dir.path());
        auto got = installedVersion(t);
        EXPECT_EQ(got.version, c.version) << (c.json ? c.json : "(none)");
        EXPECT_EQ(got.gen, c.gen) << (c.json ? c.json : "(none)");
    }
}

TEST(LatestRelease, ReadsBothPagesAndPicksTheNewest) {
    HttpSim web;
    // Both pages offer 1.5.0 for Gen 2, here with the blank and on the second page without it. The
    // 3.0.0 link is Gen 1 and must not win.
    web.file("/wiki/plugins/download/zolt-borva/index.html",
             R"(<a href="ZOLT-Borva-1.4.2-Gen2.zip">a</a> <a href="ZOLT-Borva-%201.5.0-Gen2.zip">b</a>)"
             R"( ZOLT-Borva-3.0.0-Gen1.zip)");
    web.file("/wiki/plugins/index.html", "ZOLT-Borva-1.5.0-Gen2.zip ZOLT-Borva-1.4.9-Gen2.zip");
    DownloadEnv env(web.url("/wiki/plugins/download/zolt-borva/"));
    auto r = latestRelease(2);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Version, "1.5.0");
    // The first page's record, with its spaced name first.
    EXPECT_EQ(r->files[0], "ZOLT-Borva- 1.5.0-Gen2.zip");
    auto reqs = web.requests();
    // One request for each page, in the order linkPages gives them.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].first, "/wiki/plugins/download/zolt-borva/");
    EXPECT_EQ(reqs[1].first, "/wiki/plugins/");
    EXPECT_EQ(reqs[0].second, "ZOLT-Borva-Wavetable-Manager");
}

TEST(LatestRelease, NotFoundAndErrorStatusesAreNoTransportErrors) {
    HttpSim web;
    // The body of the 404 names a Gen 1 release on purpose: had it been parsed, 9.9.9 would be the
    // answer. The other page has only Gen 2, so the search ends with nothing found, and not with a
    // failure to reach the page.
    web.route("/a/b/", {{"status", 404}, {"text", "ZOLT-Borva-9.9.9-Gen1.zip"}});
    web.file("/index.html", "ZOLT-Borva-1.0.0-Gen2.zip");
    // The base is given without its last slash; the message below shows it added.
    DownloadEnv env(web.url("/a/b"));
    auto r = latestRelease(1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "no ZOLT Borva download for Gen 1 was found at " + web.url("/a/b/"));
}

TEST(LatestRelease, AnUnreachablePageDoesNotHideAReleaseOnTheOther) {
    HttpSim web;
    // Far apart, so a busy machine answers the other page well within the limit.
    web.route("/a/b/", {{"mode", "slow"}, {"delay", 10}, {"text", ""}});
    web.file("/index.html", "ZOLT-Borva-1.0.0-Gen2.zip");
    DownloadEnv env(web.url("/a/b/"));
    // The first page runs into the limit of 3000 ms, yet the release on the second is returned
    // without an error.
    auto r = latestRelease(2, httpClient{std::chrono::milliseconds(3000)});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Version, "1.0.0");

    // The same two pages, but neither gives a Gen 1 release. As one of them could not be read, the
    // error tells of the connection and doesn't claim that no download exists.
    auto none = latestRelease(1, httpClient{std::chrono::milliseconds(3000)});
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().message.starts_with("can't reach the ZOLT Borva download page (")) << none.error().message;
    EXPECT_TRUE(none.error().message.ends_with("): check this computer's internet connection"));
    // The first letter is left out so that both "Timed out" and "timed out" match.
    EXPECT_NE(none.error().message.find("imed out"), std::string::npos) << none.error().message;
}

TEST(LatestRelease, NothingListeningIsATransportError) {
    // Declared outside the block because the address is used after its server has been destroyed.
    std::string base;
    {
        HttpSim web;
        base = web.url("/x/y/");
    }  // the server is gone, its port closed
    DownloadEnv env(base);
    auto r = latestRelease(2);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("can't reach the ZOLT Borva download page (")) << r.error().message;
}

TEST(LatestRelease, FollowsRedirectsAndReadsAtMostEightMiB) {
    HttpSim web;
    web.route("/old/", {{"status", 302}, {"location", "/new/"}});
    web.route("/", {{"status", 301}, {"location", "/big.html"}});
    web.file("/new/index.html", "ZOLT-Borva-1.2.3-Gen1.zip");
    // The padding leaves 10 bytes below the limit, just enough for "ZOLT-Borva" out of a name of
    // 25 bytes. The link is cut there, so 7.0.0 isn't found and 1.2.3 from the redirected first
    // page wins.
    std::string big(8 * 1024 * 1024 - 10, ' ');
    big += "ZOLT-Borva-7.0.0-Gen1.zip";  // crosses the limit
    web.file("/big.html", big);
    DownloadEnv env(web.url("/old/"));
    auto r = latestRelease(1);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Version, "1.2.3");
}

TEST(Get, RefusesASelfSignedCertificate) {
    HttpSim web(true);
    web.file("/index.html", "ZOLT-Borva-1.2.3-Gen1.zip");
    DownloadEnv env(web.url("/a/b/"));
    auto r = latestRelease(1);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("certificate"), std::string::npos) << r.error().message;
    // The connection is refused during the TLS handshake, before any request is sent, so the
    // server has none on record.
    EXPECT_TRUE(web.requests().empty());
}

TEST(LatestRelease, SeveralAtOnce) {
    HttpSim web;
    web.file("/a/b/index.html", "ZOLT-Borva-1.4.2-Gen2.zip ZOLT-Borva-1.4.3-Gen1.zip");
    DownloadEnv env(web.url("/a/b/"));
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and needs no lock. The
    // elements are read only after the joins.
    std::vector<std::string> got(6);
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            auto r = latestRelease(1 + i % 2);
            got[i] = r ? r->Version : r.error().message;
        });
    for (auto& t : threads) t.join();
    // Odd threads asked for Gen 2 and got 1.4.2, even ones asked for Gen 1 and got 1.4.3.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], i % 2 ? "1.4.2" : "1.4.3");
}
