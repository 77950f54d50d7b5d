// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "http-sim/http_sim.h"
#include "http-sim/release_zip.h"
#include "install/borva_zip.h"
#include "install/download.h"

using namespace zb;
using namespace zbtest;

namespace {

// Runs download against a simulated web server and checkBorvaZip against zips built in temporary
// folders. A download test gives HttpSim its routes, then builds a DownloadEnv from the server's
// address, so the server has to exist first. The variable set there is process-wide and lasts as
// long as the object, which must therefore outlive the call to download. The test then compares
// the saved file or the error text, and often what is left in the folder. The zip tests need no
// server: they build a list of entries, write it with makeZip and compare the fields or the
// message that come back.
class DownloadEnv {
public:
    // The last argument, 1, replaces a value already in the environment, so a setting on the
    // developer's machine can't leak into a test.
    explicit DownloadEnv(const std::string& value) { ::setenv("ZOLT_BORVA_WM_DOWNLOAD", value.c_str(), 1); }
    // Removes the variable instead of restoring an earlier value, so two of these must not
    // overlap.
    ~DownloadEnv() { ::unsetenv("ZOLT_BORVA_WM_DOWNLOAD"); }
};

// The %20 is an encoded space before 1.4.2. Two addresses come from this one link: the spelling
// given here is asked for first, then the plain one without the space.
release spacedFirst() { return parseLinks("ZOLT-Borva-%201.4.2-Gen2.zip").at(0); }

std::string bytesOf(std::size_t n) {
    std::string s(n, '\0');
    // i * 7 alone repeats every 256 bytes; adding i / 251 shifts the pattern, so a block lost or
    // written twice shows up. Byte 0 is 0, while byte 256 is 1792 + 1 = 1793, which is 1 modulo
    // 256.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

}  // namespace

TEST(Download, TriesTheNamesInOrderAndSavesUnderThePlainName) {
    HttpSim web;
    std::string body = bytesOf(300000);
    // Only the plain name is served, so the first request has to fail and the second has to bring
    // the file.
    web.file("/dl/ZOLT-Borva-1.4.2-Gen2.zip", body);
    DownloadEnv env(web.url("/dl/"));
    TempDir dir;
    std::vector<double> seen;
    auto got = download(spacedFirst(), dir.path(), [&](double f) { seen.push_back(f); });
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, dir / "ZOLT-Borva-1.4.2-Gen2.zip");
    EXPECT_EQ(readText(*got), body);
    auto reqs = web.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].first, "/dl/ZOLT-Borva-%201.4.2-Gen2.zip");
    EXPECT_EQ(reqs[1].first, "/dl/ZOLT-Borva-1.4.2-Gen2.zip");
    EXPECT_EQ(reqs[1].second, "ZOLT-Borva-Wavetable-Manager");
    // Has to stop the test on failure, because size() - 2 below would wrap around with fewer than
    // two reports.
    ASSERT_GE(seen.size(), 2u);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_EQ(seen.back(), 1.0);
    EXPECT_EQ(seen[seen.size() - 2], 1.0);  // the last read, then the closing report
    EXPECT_GT(seen.front(), 0.0);
    // A first report below 1.0 shows that progress comes while the body is still being read, not
    // just at its end.
    EXPECT_LT(seen.front(), 1.0);
}

TEST(Download, ListsEveryAddressTriedWhenNoneAnswers) {
    HttpSim web;
    // The first name answers 403 and the second, which has no route, 404. Neither status ends the
    // search, and the message lists both in the order tried.
    web.route("/dl/ZOLT-Borva-%201.4.2-Gen2.zip", {{"status", 403}, {"text", "no"}});
    // There is no slash at the end here, unlike in the other tests; the addresses expected below
    // still have exactly one between the folder and the name.
    DownloadEnv env(web.url("/dl"));
    TempDir dir;
    auto got = download(spacedFirst(), dir.path(), nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "ZOLT Borva 1.4.2 for Gen 2 couldn't be downloaded: " +
                                       web.url("/dl/ZOLT-Borva-%201.4.2-Gen2.zip") + " (403), " +
                                       web.url("/dl/ZOLT-Borva-1.4.2-Gen2.zip") + " (404)");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Download, FollowsARedirect) {
    HttpSim web;
    web.route("/dl/ZOLT-Borva-%201.4.2-Gen2.zip", {{"status", 302}, {"location", "/files/r.zip"}});
    web.file("/files/r.zip", "zipbytes");
    DownloadEnv env(web.url("/dl/"));
    TempDir dir;
    auto got = download(spacedFirst(), dir.path(), nullptr);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(readText(*got), "zipbytes");
}

TEST(Download, WithoutALengthOnlyTheClosingReport) {
    HttpSim web;
    std::string body = bytesOf(200000);
    web.file("/body.bin", body);
    web.route("/dl/ZOLT-Borva-%201.4.2-Gen2.zip", {{"mode", "nolength"}, {"file", "body.bin"}});
    DownloadEnv env(web.url("/dl/"));
    TempDir dir;
    std::vector<double> seen;
    auto got = download(spacedFirst(), dir.path(), [&](double f) { seen.push_back(f); });
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(readText(*got), body);
    // With no length there is no total to divide by, so no fraction is reported on the way; the
    // 1.0 at the end still comes.
    EXPECT_EQ(seen, std::vector<double>{1.0});
}

TEST(Download, ABodyCutShortDeletesThePartialFile) {
    HttpSim web;
    web.file("/body.bin", bytesOf(100000));
    web.route("/dl/ZOLT-Borva-%201.4.2-Gen2.zip", {{"mode", "cut"}, {"file", "body.bin"}});
    DownloadEnv env(web.url("/dl/"));
    TempDir dir;
    auto got = download(spacedFirst(), dir.path(), nullptr);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with("the download stopped (")) << got.error().message;
    EXPECT_TRUE(got.error().message.ends_with("): try again"));
    // The body had begun to arrive before it broke off, so an empty folder means the partial file
    // was removed.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Download, ASlowBodyRunsIntoTheTimeOut) {
    HttpSim web;
    web.route("/dl/ZOLT-Borva-%201.4.2-Gen2.zip", {{"mode", "slowbody"}, {"delay", 10}, {"text", "abcdef"}});
    DownloadEnv env(web.url("/dl/"));
    TempDir dir;
    // The client is given its own limit of 3000 ms so that the test doesn't wait for the default
    // one.
    auto got = download(spacedFirst(), dir.path(), nullptr, httpClient{std::chrono::milliseconds(3000)});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with("the download stopped (")) << got.error().message;
    // Leaving out the first letter accepts both "Timed out" and "timed out".
    EXPECT_NE(got.error().message.find("imed out"), std::string::npos) << got.error().message;
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A failed connection gives its own message with advice, not the list of addresses and statuses
// that 403 and 404 lead to.
TEST(Download, ATransportErrorStopsAtOnce) {
    HttpSim web(true);  // a certificate that must not be trusted
    web.file("/dl/ZOLT-Borva-1.4.2-Gen2.zip", "zip");
    DownloadEnv env(web.url("/dl/"));
    TempDir dir;
    auto got = download(spacedFirst(), dir.path(), nullptr);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with("the download failed (")) << got.error().message;
    EXPECT_NE(got.error().message.find("certificate"), std::string::npos) << got.error().message;
    EXPECT_TRUE(got.error().message.ends_with("): check this computer's internet connection"));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Download, AFolderThatCantHoldTheFileGivesThePlatformError) {
    HttpSim web;
    web.file("/dl/ZOLT-Borva-1.4.2-Gen2.zip", "zip");
    DownloadEnv env(web.url("/dl/"));
    TempDir dir;
    // The target folder doesn't exist, and download is expected to report that, not create it. The
    // path in the message ends in the plain name, although the link had the encoded space.
    auto got = download(spacedFirst(), dir / "missing", nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message,
              "open " + (dir / "missing" / "ZOLT-Borva-1.4.2-Gen2.zip").string() + ": no such file or directory");
}

namespace {

struct ZipCase {
    std::string title;
    std::vector<ZipItem> items;
    int gen;
    std::string error;  // empty: the check passes
    // Compared only when the check passes, so the failing cases leave it out.
    std::string prefix = "";
};

// Takes the list by value, so the caller's copy stays whole. A name that isn't in the list removes
// nothing, and a misspelt one would quietly leave the release valid.
std::vector<ZipItem> without(std::vector<ZipItem> items, const std::string& name) {
    std::erase_if(items, [&](const ZipItem& i) { return i.name == name; });
    return items;
}

std::vector<ZipItem> with(std::vector<ZipItem> items, const ZipItem& extra) {
    items.push_back(extra);
    return items;
}

}  // namespace

TEST(Download, AZipLargerThanTheCapIsRefusedAndLeavesNothing) {
    // Announced too long, or sent without a length and running past it.
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced" : "unannounced");
        HttpSim web;
        const std::string body(200000, 'z');
        if (announced)
            web.file("/dl/ZOLT-Borva-1.4.2-Gen2.zip", body);
        else
            web.route("/dl/ZOLT-Borva-1.4.2-Gen2.zip", {{"mode", "nolength"}, {"text", body}});
        DownloadEnv env(web.url("/dl/"));
        TempDir dir;
        // The cap is half of the 200000 byte body. Both ways of sending must end in the same
        // message, whether the excess is known from the announced length or only found while
        // reading.
        auto got = download(spacedFirst(), dir.path(), nullptr, downloadClient(), {}, 100000);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, "the download is larger than a ZOLT Borva release can be (over 100000 bytes)");
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(CheckBorvaZip, ChecksTheReleaseInOrder) {
    const std::string p = "ZOLT - VST - ZOLT Borva/";
    auto nested = releaseItems("1.4.2", "aarch64", "Extras/" + p);
    auto plain = releaseItems();
    // The same two releases in both orders: the one with the shorter prefix must win wherever it
    // stands in the zip.
    std::vector<ZipItem> both = nested;
    both.insert(both.end(), plain.begin(), plain.end());
    std::vector<ZipItem> bothReversed = plain;
    bothReversed.insert(bothReversed.end(), nested.begin(), nested.end());
    // Differs from a real release only in the case of the plugin's name, so the comparison has to
    // be case-sensitive.
    auto otherName = without(releaseItems(), p + "plugin.json");
    otherName.push_back({p + "plugin.json", pluginJson("zolt borva")});

    // Each failing case spoils one thing and expects the message for it. Without mpc-plugin.json
    // the architecture reads as empty, hence the "" in that message. The huge one holds valid JSON
    // followed by 1048576 spaces, so it passes 1 MiB by the length of the JSON and only its size
    // is wrong.
    std::vector<ZipCase> cases = {
        {"valid", releaseItems(), 2, "", p},
        {"deeper prefix", releaseItems("1.4.2", "armv7", "a/b/" + p), 1, "", "a/b/" + p},
        {"shorter prefix wins", both, 2, "", p},
        {"shorter prefix wins either order", bothReversed, 2, "", p},
        {"wrong gen", releaseItems("1.4.2", "armv7"), 2,
         R"(the download is built for "armv7", not a Gen 2 MPC (aarch64))"},
        {"no mpc-plugin.json", without(releaseItems(), p + "mpc-plugin.json"), 1,
         R"(the download is built for "", not a Gen 1 MPC (armv7))"},
        {"no user slots", without(releaseItems(), p + "Plugin Skins/user_slots.json"), 2,
         "the downloaded ZOLT Borva has no user wavetable slots (it is older than 1.4.2)"},
        {"another plugin", otherName, 2, R"(the download is the plugin "zolt borva", not ZOLT Borva)"},
        {"another folder name", {{"ZOLT Borva/plugin.json", pluginJson("ZOLT Borva")}}, 2,
         R"(the download has no "ZOLT - VST - ZOLT Borva" folder: it is not a ZOLT Borva release)"},
        {"plugin.json not at the folder", {{"x/ZOLT - VST - ZOLT Borva/y/plugin.json", pluginJson("ZOLT Borva")}}, 2,
         R"(the download has no "ZOLT - VST - ZOLT Borva" folder: it is not a ZOLT Borva release)"},
        {"a huge mpc-plugin.json",
         with(without(releaseItems(), p + "mpc-plugin.json"),
              {p + "mpc-plugin.json", versionJson("1.4.2", "aarch64") + std::string(1 << 20, ' ')}),
         2, R"(the download's "ZOLT - VST - ZOLT Borva/mpc-plugin.json" is larger than 1 MiB: it is not a ZOLT Borva )"
            "release"},
        {"no plugin.json name", without(releaseItems(), p + "plugin.json"), 2,
         R"(the download has no "ZOLT - VST - ZOLT Borva" folder: it is not a ZOLT Borva release)"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir / "r.zip";
        makeZip(path, c.items);
        auto got = checkBorvaZip(path, c.gen);
        if (c.error.empty()) {
            // A failed ASSERT leaves the whole test, so the cases after it don't run; the title
            // tells which one stopped it.
            ASSERT_TRUE(got) << c.title << ": " << got.error().message;
            EXPECT_EQ(got->Prefix, c.prefix) << c.title;
            EXPECT_EQ(got->Version, "1.4.2") << c.title;
            EXPECT_EQ(got->Path, path) << c.title;
            // Size is that of the zip on disk, unlike Unpacked, which adds up the contents.
            EXPECT_EQ(got->Size, static_cast<std::int64_t>(fs::file_size(path))) << c.title;
        } else {
            ASSERT_FALSE(got) << c.title;
            EXPECT_EQ(got.error().message, c.error) << c.title;
        }
    }
}

TEST(CheckBorvaZip, UnpackedCountsOnlyTheEntriesUnderThePrefix) {
    TempDir dir;
    auto items = releaseItems("2.0.1", "aarch64", "top/ZOLT - VST - ZOLT Borva/");
    std::int64_t under = 0;
    // Summed before the two extra entries are added, so their 5000 and 77 bytes must not appear in
    // Unpacked.
    for (const auto& i : items) under += static_cast<std::int64_t>(i.data.size());
    items.push_back({"top/readme.txt", std::string(5000, 'r')});
    items.push_back({"top/ZOLT - VST - ZOLT Borva.txt", std::string(77, 'x')});  // same start, not under it
    makeZip(dir / "r.zip", items);
    auto got = checkBorvaZip(dir / "r.zip", 2);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->Unpacked, under);
    EXPECT_EQ(got->Version, "2.0.1");
}

TEST(CheckBorvaZip, NotAZip) {
    TempDir dir;
    writeText(dir / "r.zip", "<html>this is a web page, not a zip</html>");
    // A file that is no zip and a file that isn't there give the same message.
    for (const auto& path : {dir / "r.zip", dir / "missing.zip"}) {
        auto got = checkBorvaZip(path, 2);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, "the downloaded file is not a zip (or it is damaged): try again");
    }
}

TEST(CheckBorvaZip, LocalHeadersMustAgreeWithTheList) {
    // An unzip that follows the local headers would unpack other files than
    // the list shows.
    const std::string so = "ZOLT - VST - ZOLT Borva/ZOLT Borva.so";
    struct Case {
        const char* what;
        // The second argument is the offset of the name in the local header. In the zip format 30
        // fixed bytes come before that name, with the uncompressed size at byte 22 of them, so at
        // - 30 + 22 is its lowest byte. Index 33 of the name is the last letter of "Borva" before
        // ".so", which turns it into "Borvx".
        std::function<void(std::vector<std::uint8_t>&, std::size_t)> patch;  // at the local name
        std::string error;
    } cases[] = {
        {"another local name", [](auto& b, std::size_t at) { b[at + 33] = 'x'; },
         R"(the zip is damaged or made to mislead (its local name "ZOLT - VST - ZOLT Borva/ZOLT Borvx.so" differs from )"
         R"("ZOLT - VST - ZOLT Borva/ZOLT Borva.so"): nothing was installed)"},
        {"another local size", [](auto& b, std::size_t at) { ++b[at - 30 + 22]; },
         R"(the zip is damaged or made to mislead (the sizes of "ZOLT - VST - ZOLT Borva/ZOLT Borva.so" differ): )"
         "nothing was installed"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir / "r.zip";
        makeZip(path, releaseItems());
        auto bytes = zbtest::readBytes(path);
        std::string text(bytes.begin(), bytes.end());
        std::size_t at = text.find(so);  // the local header comes first
        // The patches index from this offset, so going on without a match would write outside the
        // buffer.
        ASSERT_NE(at, std::string::npos);
        // Changes only the local header; the list at the end of the zip keeps the true name and
        // size, so the two disagree in just one point.
        c.patch(bytes, at);
        zbtest::writeBytes(path, bytes);
        auto got = checkBorvaZip(path, 2);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error().message, c.error) << c.what;
    }
}
