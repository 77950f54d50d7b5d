// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "common/crypto.h"
#include "device/drawing_cache.h"
#include "device/folder_target.h"
#include "device/render/font.h"
#include "device/slot_spec.h"
#include "device/writer.h"
#include "library/library.h"
#include "support/plugin_folder.h"
#include "support/tables.h"
#include "support/test_support.h"
#include "wav/wav.h"

using namespace zbtest;

namespace {

// Sets the cache's limit for one test and puts the default back after.
struct cacheSetting {
    explicit cacheSetting(const char* mb) { ::setenv(zb::drawingCacheSetting, mb, 1); }
    ~cacheSetting() { ::unsetenv(zb::drawingCacheSetting); }
};

// Every file of the plugins' folder but the stamps, which change with each
// write, by path.
std::map<std::string, std::vector<std::uint8_t>> deviceFiles(const fs::path& plugins) {
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(plugins)) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), plugins).string();
        if (!rel.ends_with("stamp.txt")) out[rel] = readBytes(e.path());
    }
    return out;
}

// A library of a few small tables and the plugin folders it is written to,
// each a plugins' folder of its own under d.
struct bench {
    TempDir d;
    std::unique_ptr<zb::library> lib = zb::openLibrary(d / "library");
    fs::path cache = zb::drawingCacheFolder(d / "library");

    bench() {
        EXPECT_TRUE(lib->fromDevice({{0, 0, "Saw", tableOf(3, 0)},
                                     {0, 1, "Pad", tableOf(2, 1)},
                                     {1, 0, "Bell", tableOf(4, 2)},
                                     {2, 3, "Über", tableOf(1, 3)}}));
    }

    // Writes the library into d/<name>, made with the given user_slots.json
    // when it is not there yet; the files written, by path.
    std::map<std::string, std::vector<std::uint8_t>> write(const std::string& name, const std::string& spec = "",
                                                           zb::library* from = nullptr) {
        fs::path root = d / name;
        fs::path plugin = root / "VST2 Plugins" / "ZOLT - VST - ZOLT Borva";
        if (!fs::exists(plugin)) plugin = makePluginFolder(root, spec);
        zb::folderTarget t(plugin.string());
        auto n = zb::writeAll(from ? *from : *lib, t, [](const std::string&) {}, [](double) {}, 2);
        EXPECT_TRUE(n) << (n ? "" : n.error().message);
        return deviceFiles(root / "VST2 Plugins");
    }

    std::vector<fs::path> entries() const {
        std::vector<fs::path> out;
        if (fs::exists(cache))
            for (const auto& e : fs::directory_iterator(cache))
                if (e.path().extension() == ".draw") out.push_back(e.path());
        return out;
    }
};

// user_slots.json with one of its fields changed.
std::string specWith(const std::string& from, const std::string& to) {
    std::string s = zb::defaultSpecText;
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

}  // namespace

TEST(DrawingCache, WritesFromTheCacheAreTheBytesOfAWriteWithout) {
    bench b;
    std::map<std::string, std::vector<std::uint8_t>> without;
    {
        cacheSetting off("0");
        without = b.write("without");
        EXPECT_TRUE(b.entries().empty());
    }
    EXPECT_EQ(b.write("first"), without);
    // A strip and a pair of buttons for each of the four.
    EXPECT_EQ(b.entries().size(), 8u);
    EXPECT_EQ(b.write("second"), without);
    EXPECT_EQ(b.write("first"), without);
}

// Renaming one wavetable and replacing another, each written to a folder
// the write before filled: the bytes of a write without the cache to an
// empty folder.
TEST(DrawingCache, WritesAfterARenameOrAReplaceAreTheBytesOfAWriteWithout) {
    bench b;
    (void)b.write("device");
    (void)b.write("device");
    auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        std::map<std::string, std::vector<std::uint8_t>> without;
        {
            cacheSetting off("0");
            without = b.write(std::string("without ") + what);
        }
        EXPECT_EQ(b.write("device"), without);
        EXPECT_EQ(b.write("device"), without);
    };
    ASSERT_TRUE(b.lib->rename(0, 1, "Pad 2"));
    check("renamed");
    ASSERT_TRUE(b.lib->remove(0, 0));
    ASSERT_TRUE(b.lib->add(0, "New.wav", zb::writeWav(tableOf(5, 9))));
    ASSERT_TRUE(b.lib->move(0, 1, 0, 0));
    check("replaced");
}

// Each a field of the slot description that changes the pictures or the
// buttons: the write after the cache was filled under the plugin's own must
// give what a write without the cache gives.
TEST(DrawingCache, AHitIsNeverTakenForAnotherSlotDescription) {
    struct tweak {
        const char* what;
        std::string from, to;
    };
    const std::string spec = zb::defaultSpecText;
    const std::vector<tweak> tweaks = {
        {"strip width", "\"w\": 194", "\"w\": 190"},
        {"cells", "\"frames\": 64", "\"frames\": 32"},
        {"slices", "\"slices\": 32", "\"slices\": 31"},
        {"supersampling", "\"supersample\": 4", "\"supersample\": 3"},
        {"button width", "\"w\": 188", "\"w\": 187"},
        {"font size", "\"font_px\": 15", "\"font_px\": 14"},
        {"corner", "\"radius\": 6", "\"radius\": 5"},
    };
    bench b;
    (void)b.write("plain");
    for (const auto& t : tweaks) {
        SCOPED_TRACE(t.what);
        const std::string changed = specWith(t.from, t.to);
        std::map<std::string, std::vector<std::uint8_t>> without;
        {
            cacheSetting off("0");
            without = b.write(std::string("without ") + t.what, changed);
        }
        EXPECT_EQ(b.write(std::string("with ") + t.what, changed), without);
    }
}

TEST(DrawingCache, KeysTellApartEveryPartOfTheDrawing) {
    const zb::slotSpec spec = zb::defaultSpec();
    zb::Sha256 table{};
    std::set<std::string> strips = {zb::stripKey(spec.Picture, table)};
    auto strip = [&](const char* what, const std::function<void(zb::pictureSpec&)>& change) {
        zb::pictureSpec p = spec.Picture;
        change(p);
        EXPECT_TRUE(strips.insert(zb::stripKey(p, table)).second) << what;
    };
    strip("file", [](auto& p) { p.File += "x"; });
    strip("empty", [](auto& p) { p.Empty += "x"; });
    strip("height", [](auto& p) { ++p.H; });
    strip("mesh points", [](auto& p) { ++p.MeshPoints; });
    strip("background", [](auto& p) { p.BG.push_back(1); });
    strip("line", [](auto& p) { ++p.LineActive[0]; });
    strip("glow", [](auto& p) { ++p.GlowActive[0]; });
    strip("fill", [](auto& p) { ++p.FillActive[0]; });
    strip("line behind", [](auto& p) { ++p.LineBG[0]; });
    strip("mesh", [](auto& p) { ++p.MeshBG[0]; });
    // Colour lists run together must not read as one.
    strip("split lists", [](auto& p) {
        p.LineBG.push_back(p.MeshBG.front());
        p.MeshBG.erase(p.MeshBG.begin());
    });
    zb::Sha256 other{};
    other[31] = 1;
    EXPECT_TRUE(strips.insert(zb::stripKey(spec.Picture, other)).second) << "table";

    std::set<std::string> buttons = {zb::buttonsKey(spec.Button, "Saw")};
    auto button = [&](const char* what, const std::function<void(zb::buttonSpec&)>& change,
                      const std::string& name = "Saw") {
        zb::buttonSpec bs = spec.Button;
        change(bs);
        EXPECT_TRUE(buttons.insert(zb::buttonsKey(bs, name)).second) << what;
    };
    button("name", [](auto&) {}, "Saw ");
    button("files", [](auto& bs) { bs.Files[0] += "x"; });
    button("empty", [](auto& bs) { bs.Empty[1] += "x"; });
    button("height", [](auto& bs) { ++bs.H; });
    button("font name", [](auto& bs) { bs.Font += "x"; });
    button("off fill", [](auto& bs) { bs.OffFill = "#000001"; });
    button("off text", [](auto& bs) { bs.OffText = "#000001"; });
    button("on fill", [](auto& bs) { bs.OnFill = "#000001"; });
    button("on text", [](auto& bs) { bs.OnText = "#000001"; });
    // The font compiled in is part of it: another font, another key.
    auto font = zb::buttonFontData();
    const zb::Sha256 fd = zb::sha256(font.data(), font.size());
    EXPECT_NE(zb::buttonsKey(spec.Button, "Saw").find(zb::hexLower(fd.data(), fd.size())), std::string::npos);
}

TEST(DrawingCache, DamagedOrForeignEntriesAreDrawnAgainAndReplaced) {
    bench b;
    std::map<std::string, std::vector<std::uint8_t>> without;
    {
        cacheSetting off("0");
        without = b.write("without");
    }
    (void)b.write("fill");
    auto entries = b.entries();
    ASSERT_EQ(entries.size(), 8u);
    // One cut short, one with a byte changed, one emptied, and two swapped,
    // each then under a name not its own.
    auto cut = readBytes(entries[0]);
    cut.resize(cut.size() / 2);
    writeBytes(entries[0], cut);
    auto flipped = readBytes(entries[1]);
    flipped[flipped.size() / 2] ^= 1;
    writeBytes(entries[1], flipped);
    writeBytes(entries[2], {});
    auto third = readBytes(entries[3]);
    writeBytes(entries[3], readBytes(entries[4]));
    writeBytes(entries[4], third);

    EXPECT_EQ(b.write("again"), without);
    // Each was drawn again and kept in its place whole.
    std::size_t good = 0;
    for (const auto& e : b.entries()) good += readBytes(e).size() > 100;
    EXPECT_EQ(good, 8u);
    EXPECT_EQ(b.write("once more"), without);
}

// Every entry's last part damaged on disk, its header whole: a write of
// the unchanged library to a folder that holds it already needs no part
// read, so the entries stay as they are; a write to an empty folder loads
// them, finds each damaged and draws it again, and its output is right.
TEST(DrawingCache, AStripDamagedBehindItsHeaderIsDrawnAgain) {
    bench b;
    std::map<std::string, std::vector<std::uint8_t>> without;
    {
        cacheSetting off("0");
        without = b.write("without");
    }
    (void)b.write("device");
    (void)b.write("device");
    std::map<fs::path, std::vector<std::uint8_t>> damaged;
    for (const auto& e : b.entries()) {
        auto bytes = readBytes(e);
        bytes[bytes.size() - 1] ^= 1;
        writeBytes(e, bytes);
        damaged[e] = bytes;
    }
    ASSERT_EQ(damaged.size(), 8u);

    EXPECT_EQ(b.write("device"), without);
    // The buttons, small, are read whole and found damaged; the strips' parts
    // were never read.
    std::size_t untouched = 0;
    for (const auto& [e, bytes] : damaged) untouched += fs::exists(e) && readBytes(e) == bytes;
    EXPECT_EQ(untouched, 4u);

    EXPECT_EQ(b.write("fresh"), without);
    for (const auto& [e, bytes] : damaged) {
        ASSERT_TRUE(fs::exists(e)) << e;
        EXPECT_NE(readBytes(e), bytes) << e;
    }
    EXPECT_EQ(b.write("fresh once more"), without);
}

TEST(DrawingCache, AFindReturnsWhatWasKeptAndNothingUnderAnotherKey) {
    TempDir d;
    zb::drawingCache c(d / "c", 1 << 20);
    EXPECT_FALSE(c.find("a"));
    c.keep("a", {{1, 2, 3}, {}, {4}});
    auto got = c.find("a");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<zb::Bytes>{{1, 2, 3}, {}, {4}}));
    EXPECT_FALSE(c.find("b"));
    // The cache folder unusable: nothing kept, nothing found, no failure.
    writeText(d / "file", "x");
    zb::drawingCache broken(d / "file" / "c", 1 << 20);
    broken.keep("a", {{1}});
    EXPECT_FALSE(broken.find("a"));
    broken.trim();
    // A limit of 0 keeps nothing.
    zb::drawingCache none(d / "none", 0);
    none.keep("a", {{1}});
    EXPECT_FALSE(none.find("a"));
    EXPECT_FALSE(fs::exists(d / "none"));
}

// A look reads the header and the small parts after it; a large part is
// read by load, checked then: damaged on disk after the look, it is not
// handed out and the entry goes. A damaged header is a miss.
TEST(DrawingCache, ALookHandsOutSizesAndDigestsAndALoadChecksThePart) {
    TempDir d;
    zb::drawingCache c(d / "c", 1 << 20);
    const zb::Bytes flag{1}, big(100000, 7);
    c.keep("a", {flag, big});
    const fs::path entry = [&] {
        auto k = zb::sha256("a", 1);
        return d / "c" / (zb::hexLower(k.data(), k.size()) + ".draw");
    }();
    auto e = c.look("a");
    ASSERT_TRUE(e);
    ASSERT_EQ(e->parts.size(), 2u);
    EXPECT_EQ(e->parts[0].bytes, flag);
    EXPECT_FALSE(e->parts[1].bytes) << "a large part comes only with load";
    EXPECT_EQ(e->parts[1].size, big.size());
    EXPECT_EQ(e->parts[1].digest, zb::sha256(big.data(), big.size()));
    EXPECT_EQ(c.load(*e, 1), big);
    EXPECT_FALSE(c.look("b"));

    // Damaged between the look and the load.
    auto bytes = readBytes(entry);
    bytes[bytes.size() - 10] ^= 1;
    writeBytes(entry, bytes);
    EXPECT_FALSE(c.load(*e, 1));
    EXPECT_FALSE(fs::exists(entry));

    // A byte of the header changed, or the header cut short: a miss, and gone.
    for (std::size_t at : {std::size_t(20), std::size_t(60), std::size_t(100)}) {
        c.keep("a", {flag, big});
        bytes = readBytes(entry);
        bytes[at] ^= 1;
        writeBytes(entry, bytes);
        EXPECT_FALSE(c.look("a")) << at;
        EXPECT_FALSE(fs::exists(entry)) << at;
    }
    c.keep("a", {flag, big});
    bytes = readBytes(entry);
    bytes.resize(100);
    writeBytes(entry, bytes);
    EXPECT_FALSE(c.look("a"));
    // An entry of the layout before, under this key's name, is a miss too.
    const std::string magic = "zb-drawing\n";
    bytes.assign(magic.begin(), magic.end());
    bytes.resize(400, 0);
    writeBytes(entry, bytes);
    EXPECT_FALSE(c.look("a"));
    EXPECT_FALSE(c.find("a"));
}

TEST(DrawingCache, TrimmingKeepsWithinTheLimitTheMostRecentlyUsed) {
    TempDir d;
    const std::uint64_t limit = 20000;
    zb::drawingCache c(d / "c", limit);
    auto path = [&](const std::string& key) {
        auto k = zb::sha256(key.data(), key.size());
        return d / "c" / (zb::hexLower(k.data(), k.size()) + ".draw");
    };
    // Forty entries of 1 kB, each used a minute after the one before; the
    // first is then used again, after all of them.
    const auto start = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (int i = 0; i < 40; ++i) {
        const std::string key = "entry " + std::to_string(i);
        c.keep(key, {zb::Bytes(1000, std::uint8_t(i))});
        fs::last_write_time(path(key), start + std::chrono::minutes(i));
    }
    ASSERT_TRUE(c.find("entry 0"));
    // A temp file of a killed writer, and one of a writer still at work.
    writeText(d / "c" / "x.draw.99.0.tmp", "old");
    fs::last_write_time(d / "c" / "x.draw.99.0.tmp", start);
    writeText(d / "c" / "y.draw.99.1.tmp", "new");
    c.trim();

    std::uintmax_t total = 0;
    for (const auto& e : fs::directory_iterator(d / "c"))
        if (e.path().extension() == ".draw") total += e.file_size();
    EXPECT_LE(total, limit);
    EXPECT_GT(total, limit / 2);
    EXPECT_TRUE(c.find("entry 0"));
    EXPECT_TRUE(c.find("entry 39"));
    EXPECT_FALSE(c.find("entry 1"));
    EXPECT_FALSE(fs::exists(d / "c" / "x.draw.99.0.tmp"));
    EXPECT_TRUE(fs::exists(d / "c" / "y.draw.99.1.tmp"));
}

TEST(DrawingCache, TheLimitComesFromTheSetting) {
    EXPECT_EQ(zb::drawingCacheLimit(), zb::drawingCacheDefaultMB << 20);
    for (const auto& [text, mb] : std::vector<std::pair<const char*, std::uint64_t>>{
             {"0", 0}, {"12", 12}, {"", zb::drawingCacheDefaultMB}, {"12x", zb::drawingCacheDefaultMB},
             {"-3", zb::drawingCacheDefaultMB}}) {
        cacheSetting s(text);
        EXPECT_EQ(zb::drawingCacheLimit(), mb << 20) << text;
    }
}

// Two processes write the same library at once, each to a plugin folder
// of its own, sharing the library's cache from empty: both get a write's
// own bytes, and the cache holds whole entries after.
TEST(DrawingCache, TwoProcessesWritingAtOnceShareOneCache) {
    bench b;
    std::map<std::string, std::vector<std::uint8_t>> without;
    {
        cacheSetting off("0");
        without = b.write("without");
    }
    for (const char* name : {"one", "two"}) (void)makePluginFolder(b.d / name);
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
        children[k] = ::fork();
        ASSERT_GE(children[k], 0);
        if (children[k] == 0) {
            auto lib = zb::openLibrary(b.d / "library");
            for (int round = 0; round < 3; ++round) {
                zb::folderTarget t((b.d / (k ? "two" : "one") / "VST2 Plugins" / "ZOLT - VST - ZOLT Borva").string());
                auto n = zb::writeAll(*lib, t, [](const std::string&) {}, [](double) {}, 2);
                if (!n || *n != 4) ::_exit(1);
            }
            ::_exit(0);
        }
    }
    for (pid_t child : children) {
        ChildDeadline deadline(child, "a process writing with the shared cache");
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (deadline.killedIfHung()) {
                ASSERT_EQ(::waitpid(child, &status, 0), child);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(deviceFiles(b.d / "one" / "VST2 Plugins"), without);
    EXPECT_EQ(deviceFiles(b.d / "two" / "VST2 Plugins"), without);
    EXPECT_EQ(b.entries().size(), 8u);
    EXPECT_EQ(b.write("after"), without);
}
