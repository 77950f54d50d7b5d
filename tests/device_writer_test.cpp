// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <thread>
#include <utility>

#include "common/crypto.h"
#include "device/folder_target.h"
#include "device/reader.h"
#include "device/render/png_codec.h"
#include "device/render_ahead.h"
#include "device/slot_name.h"
#include "device/writer.h"
#include "support/folder_files_target.h"
#include "support/plugin_folder.h"
#include "support/tables.h"
#include "support/test_support.h"
#include "wav/wav.h"

using namespace zbtest;

namespace {

// Everything a target is asked to do, in order; can fail one chosen name.
class recordingTarget : public folderFilesTarget {
public:
    using folderFilesTarget::folderFilesTarget;
    // An operation is noted before it is tried, so a refused one is in the list too, as its last
    // entry if the writer stops there.
    std::vector<std::string> ops;
    // Compared with the full name as the writer passes it, including a leading "../"; for a copy
    // it is the destination that counts.
    std::string failOn;

    void close() override {}
    zb::Status copyFile(const std::string& from, const std::string& to) override {
        ops.push_back("copy " + from + " > " + to);
        return to == failOn ? zb::Status(zb::fail("copy refused")) : folderFilesTarget::copyFile(from, to);
    }
    zb::Status remove(const std::string& name) override {
        ops.push_back("remove " + name);
        return name == failOn ? zb::Status(zb::fail("remove refused")) : folderFilesTarget::remove(name);
    }
    zb::Status write(const std::string& name, const zb::Bytes& content) override {
        ops.push_back("write " + name);
        return name == failOn ? zb::Status(zb::fail("write refused")) : folderFilesTarget::write(name, content);
    }
};

// Collects what a write reports. The two callbacks hold a pointer to this object, so it must stay
// in place and outlive the write they are handed to.
struct reports {
    std::vector<std::string> lines;
    std::vector<double> progress;
    zb::lineReporter line() {
        return [this](const std::string& s) { lines.push_back(s); };
    }
    zb::progressReporter share() {
        return [this](double f) { progress.push_back(f); };
    }
};

// One library and one drive in the same temporary folder. The folder is declared first because the
// other members are built inside it, and so it is also destroyed last, after the library has been
// closed.
struct setup {
    TempDir d;
    fs::path plugin = makePluginFolder(d.path());
    fs::path tables = plugin.parent_path() / "ZOLT Wavetables";
    std::unique_ptr<zb::library> lib = zb::openLibrary(d / "library");

    // Fills the library as a read from a device would, at these places.
    void fill(const std::vector<zb::devTable>& slots) { ASSERT_TRUE(lib->fromDevice(slots)); }

    // Opens a new target for each write, so a second write knows the first only by what lies on
    // the drive and in the library.
    zb::Result<int> write(reports& r, unsigned threads = 2) {
        zb::folderTarget t(plugin.string());
        return zb::writeAll(*lib, t, r.line(), r.share(), threads);
    }
    // Names are relative to the plugin folder, as in user_slots.json. Normalising folds the "..",
    // so "../ZOLT Wavetables/names.txt" means the tables folder beside the plugin.
    std::string text(const std::string& name) { return readText((plugin / name).lexically_normal()); }
    bool exists(const std::string& name) { return fs::exists((plugin / name).lexically_normal()); }
    std::vector<std::uint8_t> bytes(const std::string& name) { return readBytes((plugin / name).lexically_normal()); }
};

// List and slot count from 0. The seed varies the samples, so tables with different seeds can be
// told apart by their bytes.
zb::devTable slot(int list, int slot, const std::string& name, int frames, float seed) {
    return zb::devTable{list, slot, name, tableOf(frames, seed)};
}

// All files under the drive except the stamps, with their bytes.
std::map<std::string, std::vector<std::uint8_t>> driveFiles(const fs::path& vst) {
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(vst)) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), vst).string();
        // A stamp is new with each write, so two drives could not compare equal with it. The
        // ending covers both stamp.txt and user_stamp.txt.
        if (rel.ends_with("stamp.txt")) continue;
        out[rel] = readBytes(e.path());
    }
    return out;
}

// The id that ids.txt holds for a WAV file: the first 8 bytes of its SHA-256, written as 16
// lowercase hex digits.
std::string idOf(const std::vector<std::uint8_t>& wav) {
    auto h = zb::sha256(wav.data(), wav.size());
    return zb::hexLower(h.data(), 8);
}

// Writes a library of one wavetable into a plugin folder made in d with
// the given user_slots.json.
zb::Result<int> writeOneWithSpec(const TempDir& d, const std::string& spec, fs::path& plugin, reports& r) {
    plugin = makePluginFolder(d.path(), spec);
    auto lib = zb::openLibrary(d / "library");
    EXPECT_TRUE(lib->fromDevice({slot(0, 0, "Saw", 1, 0)}));
    zb::folderTarget t(plugin.string());
    return zb::writeAll(*lib, t, r.line(), r.share());
}

}  // namespace

TEST(DeviceWriter, RoundTripKeepsNamesAndSamplesBitForBit) {
    setup s;
    s.fill({slot(0, 0, "Saw", 1, 0), slot(0, 1, "Long table", 256, 1), slot(1, 0, "Pad", 7, 2),
            slot(2, 0, "Last one", 3, 3), slot(2, 1, "Über", 2, 4)});
    reports r;
    auto n = s.write(r);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 5);

    zb::folderTarget t(s.plugin.string());
    auto spec = zb::readSpec(t);
    // Reads the description back from the drive, as a real read does, instead of assuming the
    // built-in one.
    ASSERT_TRUE(spec);
    auto back = zb::readDevice(t, *spec);
    ASSERT_TRUE(back);
    auto lists = s.lib->snapshot().Lists;
    // The places expected, from 0 and in the order readDevice returns them: by list, then by slot.
    std::vector<std::pair<int, int>> places = {{0, 0}, {0, 1}, {1, 0}, {2, 0}, {2, 1}};
    ASSERT_EQ(back->size(), places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
        const auto& d = (*back)[i];
        const auto& e = *lists[std::size_t(places[i].first)][std::size_t(places[i].second)];
        SCOPED_TRACE(e.Name);
        EXPECT_EQ(d.List, places[i].first);
        EXPECT_EQ(d.Slot, places[i].second);
        EXPECT_EQ(d.Name, e.Name);
        auto mine = s.lib->table(e);
        ASSERT_TRUE(mine);
        // The sizes must agree before memcmp runs, because it reads as many bytes as the library's
        // table has from both sides.
        ASSERT_EQ(d.Table.Frames.size(), mine->Frames.size());
        // Compares bits and not values: 0.0 and -0.0 are equal as floats, but they would differ
        // here.
        EXPECT_EQ(std::memcmp(d.Table.Frames.data(), mine->Frames.data(), mine->Frames.size() * sizeof(zb::frame)), 0);
    }
}

TEST(DeviceWriter, WritesEverySlotsFilesAndTheEmptyImages) {
    setup s;
    s.fill({slot(0, 0, "Saw", 4, 0), slot(1, 0, "Pad", 2, 1)});
    // Left from an earlier write: a slot that is empty now.
    fs::create_directories(s.tables / "Pictures");
    // U1-02 gets no table in this write, so each of these leftovers must be removed.
    writeText(s.tables / "U1-02.wav", "old");
    writeText(s.tables / "Pictures" / "user_wt_U1-02.png", "old");
    writeText(s.tables / "Pictures" / "user_name_U1-02_on.png", "old");
    reports r;
    ASSERT_TRUE(s.write(r));

    auto lists = s.lib->snapshot().Lists;
    auto saw = s.lib->table(*lists[0][0]);
    ASSERT_TRUE(saw);
    EXPECT_EQ(s.bytes("../ZOLT Wavetables/U1-01.wav"), zb::writeWav(*saw));

    struct image {
        std::string name;
        int w, h, type;
    };
    // The wave picture is 70 * 64 = 4480 pixels high for the table of 4 frames and the one of 2
    // alike. In PNG, colour type 2 is RGB and type 6 is RGB with alpha, so the name buttons have
    // transparency and the wave pictures don't.
    for (const auto& im : std::vector<image>{{"user_wt_U1-01.png", 194, 70 * 64, 2},
                                             {"user_name_U1-01_off.png", 188, 40, 6},
                                             {"user_name_U1-01_on.png", 188, 40, 6},
                                             {"user_wt_U2-01.png", 194, 70 * 64, 2}}) {
        SCOPED_TRACE(im.name);
        auto png = s.bytes("Plugin Skins/" + im.name);
        // Each image goes to two places, the skin folder and the Pictures folder beside the WAV
        // files, with the same bytes.
        EXPECT_EQ(png, s.bytes("../ZOLT Wavetables/Pictures/" + im.name));
        auto img = zb::decodePng(png);
        ASSERT_TRUE(img) << img.error().message;
        EXPECT_EQ(img->width, im.w);
        EXPECT_EQ(img->height, im.h);
        EXPECT_EQ(img->colorType, im.type);
    }
    EXPECT_NE(s.bytes("Plugin Skins/user_name_U1-01_off.png"), s.bytes("Plugin Skins/user_name_U1-01_on.png"));

    // A sample of the empty slots: the one with leftovers, the slot after Pad, and the ends of
    // lists. In the skin folder such a slot has the empty images; in the tables folder it has no
    // file.
    for (const std::string id : {"U1-02", "U1-10", "U2-02", "U3-01", "U3-10"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(s.exists("../ZOLT Wavetables/" + id + ".wav"));
        EXPECT_EQ(s.bytes("Plugin Skins/user_wt_" + id + ".png"), emptyImage("user_wt_empty.png"));
        EXPECT_EQ(s.bytes("Plugin Skins/user_name_" + id + "_off.png"), emptyImage("user_name_empty_off.png"));
        EXPECT_EQ(s.bytes("Plugin Skins/user_name_" + id + "_on.png"), emptyImage("user_name_empty_on.png"));
        for (const std::string& kind : {"user_wt_" + id + ".png", "user_name_" + id + "_off.png", "user_name_" + id + "_on.png"})
            EXPECT_FALSE(s.exists("../ZOLT Wavetables/Pictures/" + kind));
    }
    // Searches the drive and the library alike, as both lie under s.d: no temporary file may
    // outlast the write.
    for (const auto& e : fs::recursive_directory_iterator(s.d.path()))
        EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
}

TEST(DeviceWriter, NamesAndIdsListsByteForByte) {
    setup s;
    // Two names are too long: "Twenty chars wi hy" is cut to its first 15 characters, and
    // "Fourteen chars and then" to 14, as the blank at the cut goes too.
    s.fill({slot(0, 0, "Saw", 1, 0), slot(0, 1, "Twenty chars wi hy", 2, 1), slot(1, 0, "Sine", 3, 2),
            slot(2, 0, "Fourteen chars and then", 1, 3)});
    reports r;
    ASSERT_TRUE(s.write(r));
    std::string wav[4] = {"U1-01", "U1-02", "U2-01", "U3-01"};
    std::string ids;
    // The expected ids come from the WAV files as they lie on the drive, so the test fails if
    // ids.txt and the files disagree.
    for (const auto& w : wav) ids += w + "\t" + idOf(s.bytes("../ZOLT Wavetables/" + w + ".wav")) + "\n";
    EXPECT_EQ(s.text("../ZOLT Wavetables/names.txt"),
              "U1-01\tSaw\nU1-02\tTwenty chars wi\nU2-01\tSine\nU3-01\tFourteen chars\n");
    EXPECT_EQ(s.text("../ZOLT Wavetables/ids.txt"), ids);
    // The report gives the names as cut for the device and counts lists and slots from 1. Empty
    // slots get no line.
    EXPECT_EQ(r.lines, (std::vector<std::string>{"USER 1 slot 1: Saw", "USER 1 slot 2: Twenty chars wi",
                                                 "USER 2 slot 1: Sine", "USER 3 slot 1: Fourteen chars"}));
}

TEST(DeviceWriter, EmptyLibraryEmptiesEverySlot) {
    setup s;
    // A leftover for a slot that the empty library leaves empty; it has to be gone after the
    // write.
    writeText(s.plugin.parent_path() / "ZOLT Wavetables" / "U1-01.wav", "stale");
    reports r;
    auto n = s.write(r);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 0);
    EXPECT_TRUE(r.lines.empty());
    // With no tables the two lists are still written, with no content. A missing names list would
    // send a reader to the legacy files instead.
    EXPECT_EQ(s.text("../ZOLT Wavetables/names.txt"), "");
    EXPECT_EQ(s.text("../ZOLT Wavetables/ids.txt"), "");
    EXPECT_FALSE(s.exists("../ZOLT Wavetables/U1-01.wav"));
    EXPECT_EQ(s.bytes("Plugin Skins/user_wt_U3-10.png"), emptyImage("user_wt_empty.png"));
    std::string stamp = s.text("../ZOLT Wavetables/stamp.txt");
    // An empty write is stamped like any other, with 16 lowercase hex digits, and both stamp files
    // hold the same one.
    EXPECT_EQ(stamp.size(), 16u);
    EXPECT_EQ(stamp.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(s.text("Plugin Skins/user_stamp.txt"), stamp);
    EXPECT_EQ(zb::doneText(*n, "E:\\X", true).substr(0, 32), "0 wavetables have now been writt");
}

TEST(DeviceWriter, ReportsProgressThirtyTimes) {
    setup s;
    s.fill({slot(1, 0, "Only", 1, 0)});
    reports r;
    ASSERT_TRUE(s.write(r));
    // One report for each of the 3 * 10 slots, filled or not. It is an ASSERT because the loop
    // below indexes 30 entries.
    ASSERT_EQ(r.progress.size(), 30u);
    for (std::size_t i = 0; i < 30; ++i) EXPECT_DOUBLE_EQ(r.progress[i], double(i + 1) / 30.0);
    // The last share is compared exactly: 30 / 30 has to give 1.0 and not something just short of
    // it.
    EXPECT_EQ(r.progress.back(), 1.0);
    EXPECT_EQ(r.lines, std::vector<std::string>{"USER 2 slot 1: Only"});
    EXPECT_EQ(s.text("../ZOLT Wavetables/names.txt"), "U2-01\tOnly\n");
}

TEST(DeviceWriter, KeepsTheOrderOfFilesWhateverTheThreads) {
    setup s;
    s.fill({slot(0, 0, "A", 1, 0), slot(0, 1, "B", 2, 1), slot(1, 0, "C", 1, 2), slot(2, 0, "D", 3, 3),
            slot(2, 1, "E", 1, 4), slot(2, 2, "F", 2, 5)});
    std::vector<std::string> firstOps;
    std::map<std::string, std::vector<std::uint8_t>> firstFiles;
    // The round with 0 threads comes first and sets the standard; the others must match it
    // operation by operation and byte by byte.
    for (unsigned threads : {0u, 1u, 2u, 5u}) {
        SCOPED_TRACE(threads);
        // A fresh folder each time: files already in place are not written again.
        TempDir d;
        fs::path plugin = makePluginFolder(d.path());
        recordingTarget t(plugin.string());
        reports r;
        auto n = zb::writeAll(*s.lib, t, r.line(), r.share(), threads);
        ASSERT_TRUE(n) << n.error().message;
        EXPECT_EQ(*n, 6);
        auto files = driveFiles(plugin.parent_path());
        if (threads == 0) {
            firstOps = t.ops;
            firstFiles = files;
            continue;
        }
        EXPECT_EQ(t.ops, firstOps);
        EXPECT_TRUE(files == firstFiles);
    }

    // The order itself: slots go in batches, each batch folder by folder,
    // writes before removals; each keeps slot order. Then the lists, the
    // stamps and the legacy files.
    const std::set<std::pair<int, int>> filledAt = {{1, 1}, {1, 2}, {2, 1}, {3, 1}, {3, 2}, {3, 3}};
    std::vector<std::string> wavs, pictures, skins;
    for (int l = 1; l <= 3; ++l)
        for (int sl = 1; sl <= 10; ++sl) {
            // A filled slot has its WAV and pictures written, an empty one has them removed. The
            // skins are written in both cases, as an empty slot gets the empty images.
            const bool full = filledAt.count({l, sl}) > 0;
            const std::string id = zb::slotID(l, sl);
            wavs.push_back((full ? "write" : "remove") + std::string(" ../ZOLT Wavetables/") + id + ".wav");
            for (const std::string& img : {"user_wt_" + id + ".png", "user_name_" + id + "_off.png",
                                          "user_name_" + id + "_on.png"}) {
                pictures.push_back((full ? "write" : "remove") + std::string(" ../ZOLT Wavetables/Pictures/") + img);
                skins.push_back("write Plugin Skins/" + img);
            }
        }
    // The last 35 operations belong to no single slot: 4 lists and stamps, then 31 legacy
    // removals, which are 30 WAV files and names.txt.
    std::vector<std::string> slotOps(firstOps.begin(), firstOps.end() - 35);
    // Picks from the slot operations those found in the given list and keeps the order in which
    // they happened.
    auto only = [&](const std::vector<std::string>& of) {
        std::vector<std::string> out;
        for (const auto& op : slotOps)
            if (std::find(of.begin(), of.end(), op) != of.end()) out.push_back(op);
        return out;
    };
    // Writes and removals of one folder each keep slot order.
    for (const auto* of : {&wavs, &pictures, &skins})
        for (const std::string kind : {"write ", "remove "}) {
            std::vector<std::string> want;
            std::copy_if(of->begin(), of->end(), std::back_inserter(want),
                         [&](const std::string& op) { return op.starts_with(kind); });
            // Only the order within one folder and one kind is checked here, so the size of a
            // batch may change without breaking the test.
            EXPECT_EQ(only(want), want);
        }
    // 30 WAV files, 90 pictures and 90 skin images make 210. Together with the comparisons above,
    // this leaves no room for an extra or repeated operation.
    EXPECT_EQ(slotOps.size(), wavs.size() + pictures.size() + skins.size());
    EXPECT_EQ(firstOps.front(), "write ../ZOLT Wavetables/U1-01.wav");
    std::vector<std::string> tail(firstOps.end() - 35, firstOps.end());
    // The lists come after the slots and the stamps after the lists, so a write that ends early
    // leaves the old lists and stamps as they were.
    EXPECT_EQ(tail[0], "write ../ZOLT Wavetables/names.txt");
    EXPECT_EQ(tail[1], "write ../ZOLT Wavetables/ids.txt");
    EXPECT_EQ(tail[2], "write ../ZOLT Wavetables/stamp.txt");
    EXPECT_EQ(tail[3], "write Plugin Skins/user_stamp.txt");
    EXPECT_EQ(tail[4], "remove User Wavetables/U1-01.wav");
    EXPECT_EQ(tail[33], "remove User Wavetables/U3-10.wav");
    EXPECT_EQ(tail[34], "remove User Wavetables/names.txt");
    // Each slot takes 7 operations: one WAV, three pictures and three skin images. With 6 filled
    // and 24 empty slots that is 42 + 168, and with 4 and 31 more it makes 245.
    EXPECT_EQ(firstOps.size(), 6u * 7 + 24u * 7 + 4 + 31);
}

// A write to a target still opening draws its first slots with the
// built-in slot description meanwhile; what lands is what a plain write
// leaves, whether the plugin's own description is that one or not.
TEST(DeviceWriter, AWavFileOfferedAheadGoesInPlaceAsInAPlainWrite) {
    // A target whose runs take what is offered ahead, as one that streams
    // does, and tell the order of what they were handed.
    class takesAhead : public folderFilesTarget {
    public:
        using folderFilesTarget::folderFilesTarget;
        std::vector<std::string> log;
        // Wraps the run that the base class makes. The wrapper deals with the files offered ahead
        // and passes the rest on, so the files still land by the usual route.
        std::unique_ptr<zb::changeRun> startRun(std::span<const std::string> writes) override {
            class run : public zb::changeRun {
            public:
                run(std::unique_ptr<zb::changeRun> inner, std::vector<std::string>& log)
                    : inner_(std::move(inner)), log_(log) {}
                // Moves the content out of the change and answers true to say that it was taken.
                // The caller is left with an empty content, so it can name the file by digest
                // later.
                bool prefetch(zb::change& c) override {
                    log_.push_back("ahead " + c.name);
                    kept_[c.name] = std::exchange(c.content, {});
                    return true;
                }
                // Matches a change with what was offered under the same name. Without such an
                // offer the change goes to the inner run as it came.
                zb::Status add(zb::change c) override {
                    if (auto k = kept_.find(c.name); k != kept_.end()) {
                        // Named by its digest alone.
                        log_.push_back(c.content.empty() && c.digest ? "add by digest " + c.name : "add " + c.name);
                        // The kept bytes are used only if they hash to the digest now given. The
                        // loader is then cleared, as the content is already there. If the digest
                        // differs, the change goes on with its own content or loader.
                        if (c.digest && zb::sha256(k->second.data(), k->second.size()) == *c.digest) {
                            c.content = std::move(k->second);
                            c.load = {};
                        }
                        // An offer serves one change only; a later one of the same name must bring
                        // its own bytes.
                        kept_.erase(k);
                    }
                    return inner_->add(std::move(c));
                }
                void barrier() override { inner_->barrier(); }
                zb::Status finish() override { return inner_->finish(); }

            private:
                std::unique_ptr<zb::changeRun> inner_;
                std::vector<std::string>& log_;
                std::map<std::string, zb::Bytes> kept_;
            };
            return std::make_unique<run>(target::startRun(writes), log);
        }
    };
    TempDir d;
    auto lib = zb::openLibrary(d / "library");
    ASSERT_TRUE(lib->fromDevice({slot(0, 0, "A", 3, 0), slot(1, 4, "B", 2, 1)}));
    const fs::path plain = makePluginFolder(d / "plain"), ahead = makePluginFolder(d / "ahead");
    zb::folderTarget t(plain.string());
    reports r1, r2;
    // The reference: the same library written to a folder target that does not override how runs
    // are started.
    ASSERT_TRUE(zb::writeAll(*lib, t, r1.line(), r1.share(), 2));
    // Nothing kept from that write: the pictures are drawn again.
    fs::remove_all(d / "library" / "cache");
    takesAhead a(ahead.string());
    ASSERT_TRUE(zb::writeAll(*lib, a, r2.line(), r2.share(), 2));
    EXPECT_TRUE(driveFiles(ahead.parent_path()) == driveFiles(plain.parent_path()));
    // Only WAV files are offered ahead, and each is followed by its own add before the next is
    // offered. B was given at list 1, slot 4, counted from 0, yet it lands in U2-01: the library
    // closes the gap before it.
    EXPECT_EQ(a.log, (std::vector<std::string>{"ahead ../ZOLT Wavetables/U1-01.wav",
                                               "add by digest ../ZOLT Wavetables/U1-01.wav",
                                               "ahead ../ZOLT Wavetables/U2-01.wav",
                                               "add by digest ../ZOLT Wavetables/U2-01.wav"}));
}

TEST(DeviceWriter, ATargetStillOpeningGetsTheFilesOfAPlainWrite) {
    std::string otherButtons = zb::defaultSpecText;
    // Changes the first width of 188 and, below, one colour. If the default text no longer held
    // them, find would give npos and replace would throw, so the test can't go on with an
    // unchanged description.
    otherButtons.replace(otherButtons.find("\"w\": 188"), 8, "\"w\": 120");
    otherButtons.replace(otherButtons.find("#8a52e8"), 7, "#108010");
    std::vector<std::uint8_t> builtInButton;
    // The built-in description goes first, because the second round compares its button with the
    // one kept from the first.
    for (const std::string& spec : {std::string(), otherButtons}) {
        SCOPED_TRACE(spec.empty() ? "built-in description" : "other buttons");
        TempDir d;
        auto lib = zb::openLibrary(d / "library");
        ASSERT_TRUE(lib->fromDevice({slot(0, 0, "A", 2, 0), slot(0, 1, "B", 1, 1), slot(1, 3, "C", 3, 2),
                                     slot(2, 9, "D", 1, 3), slot(2, 0, "E", 2, 4)}));
        const fs::path plain = makePluginFolder(d / "plain", spec), opened = makePluginFolder(d / "opened", spec);
        zb::folderTarget t(plain.string());
        reports r1, r2;
        auto n1 = zb::writeAll(*lib, t, r1.line(), r1.share(), 2);
        ASSERT_TRUE(n1) << n1.error().message;

        // Declared outside the block below, because the target holds a reference to it and sets it
        // as late as its closing.
        std::atomic<bool> closed = false;
        class closing : public zb::folderTarget {
        public:
            closing(const std::string& base, std::atomic<bool>& closed) : folderTarget(base), closed_(closed) {}
            void close() override { closed_ = true; }

        private:
            std::atomic<bool>& closed_;
        };
        {
            // Receives a function that makes the target, not the target itself. writeAll can thus
            // begin its work before there is anything to write to.
            zb::targetOpening opening([&]() -> zb::Result<zb::targetPtr> {
                // Slow enough for the first slots to be drawn meanwhile.
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                return std::make_unique<closing>(opened.string(), closed);
            });
            auto n2 = zb::writeAll(*lib, opening, r2.line(), r2.share(), 2);
            ASSERT_TRUE(n2) << n2.error().message;
            EXPECT_EQ(*n2, *n1);
            // writeAll leaves the target open when it returns; the end of this block, where the
            // opening is destroyed, closes it.
            EXPECT_FALSE(closed);
        }
        EXPECT_TRUE(closed);
        // Slots drawn too early with the wrong description must not show in the reports either: no
        // line twice, and no share out of turn.
        EXPECT_EQ(r2.lines, r1.lines);
        EXPECT_EQ(r2.progress, r1.progress);
        EXPECT_TRUE(driveFiles(opened.parent_path()) == driveFiles(plain.parent_path()));
        // The other description does draw other buttons.
        const auto button = readBytes(opened / "Plugin Skins/user_name_U1-01_on.png");
        if (spec.empty()) builtInButton = button;
        else EXPECT_NE(button, builtInButton);
    }

    // An opening that fails ends the write with its words, having reported nothing.
    TempDir d;
    auto lib = zb::openLibrary(d / "library");
    ASSERT_TRUE(lib->fromDevice({slot(0, 0, "A", 1, 0)}));
    zb::targetOpening refused([]() -> zb::Result<zb::targetPtr> { return zb::fail("Connection refused by the MPC"); });
    reports r;
    auto n = zb::writeAll(*lib, refused, r.line(), r.share(), 2);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, "Connection refused by the MPC");
    // Drawing may have begun by the time the opening fails, but a slot is reported only once it is
    // on the drive.
    EXPECT_TRUE(r.lines.empty());
    EXPECT_TRUE(r.progress.empty());
}

TEST(DeviceWriter, MissingTableCopyStopsTheWriteAndKeepsTheLists) {
    setup s;
    s.fill({slot(0, 0, "First", 1, 0), slot(0, 1, "Second", 1, 1), slot(0, 2, "Third", 1, 2)});
    fs::create_directories(s.tables);
    // Marks the lists and stamps with old content, so that any touch by the failing write would
    // show.
    writeText(s.tables / "names.txt", "U1-01\tOld\n");
    writeText(s.tables / "ids.txt", "U1-01\t0123456789abcdef\n");
    writeText(s.tables / "stamp.txt", "oldstamp");
    writeText(s.plugin / "Plugin Skins" / "user_stamp.txt", "oldstamp");
    auto lists = s.lib->snapshot().Lists;
    // Only the file goes; the library still lists Second, so the write finds out when it gets to
    // that slot.
    fs::remove(s.lib->tablePath(lists[0][1]->ID));

    // The second round runs on the drive that the first one left. Its outcome must be the same,
    // though the files of First are in place already.
    for (unsigned threads : {0u, 2u}) {
        SCOPED_TRACE(threads);
        reports r;
        auto n = s.write(r, threads);
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().message, "the copy of Second on this computer is missing: read it from your MPC again, or remove it");
        EXPECT_EQ(r.lines, std::vector<std::string>{"USER 1 slot 1: First"});
        // One slot of 30 was finished, so there is a single report of 1 / 30.
        EXPECT_EQ(r.progress, std::vector<double>{1.0 / 30});
        EXPECT_TRUE(s.exists("../ZOLT Wavetables/U1-01.wav"));
        EXPECT_TRUE(s.exists("Plugin Skins/user_name_U1-01_on.png"));
        // Third has its copy and could be drawn, but it comes after the failing slot, so nothing
        // of it may reach the drive, even with threads working ahead.
        EXPECT_FALSE(s.exists("../ZOLT Wavetables/U1-03.wav"));
        EXPECT_EQ(s.text("../ZOLT Wavetables/names.txt"), "U1-01\tOld\n");
        EXPECT_EQ(s.text("../ZOLT Wavetables/ids.txt"), "U1-01\t0123456789abcdef\n");
        EXPECT_EQ(s.text("../ZOLT Wavetables/stamp.txt"), "oldstamp");
        EXPECT_EQ(s.text("Plugin Skins/user_stamp.txt"), "oldstamp");
    }
}

TEST(DeviceWriter, FailingTargetEndsTheWriteWithItsError) {
    setup s;
    s.fill({slot(0, 0, "A", 1, 0), slot(0, 1, "B", 1, 1), slot(0, 2, "C", 1, 2), slot(0, 3, "D", 1, 3)});
    // One name of each kind: an image of a filled slot, the removal of an empty slot's WAV, an
    // empty image, a list and a stamp.
    for (const std::string failOn : {"Plugin Skins/user_name_U1-02_on.png", "../ZOLT Wavetables/U2-04.wav",
                                     "Plugin Skins/user_wt_U3-01.png", "../ZOLT Wavetables/ids.txt",
                                     "Plugin Skins/user_stamp.txt"}) {
        SCOPED_TRACE(failOn);
        // A new target for each round, so ops holds the operations of that round alone.
        recordingTarget t(s.plugin.string());
        t.failOn = failOn;
        reports r;
        auto n = zb::writeAll(*s.lib, t, r.line(), r.share(), 2);
        ASSERT_FALSE(n);
        EXPECT_TRUE(n.error().message.ends_with("refused")) << n.error().message;
        // The name follows the first blank of the entry, as in "write Plugin
        // Skins/user_stamp.txt". The refused operation being the last one shows that the writer
        // asked for nothing more after it.
        EXPECT_EQ(t.ops.back().substr(t.ops.back().find(' ') + 1).ends_with(failOn), true) << t.ops.back();
    }
}

// A table known from an earlier write is read only when its WAV is
// written; should the file have other bytes by then, the write ends with
// an error naming the file and saying why, the slots before it in place.
TEST(DeviceWriter, ATableChangedBeforeItsBytesAreWrittenEndsTheWrite) {
    // Changes the library's table file just before the change that loads it.
    class changingTarget : public recordingTarget {
    public:
        changingTarget(const std::string& base, fs::path table) : recordingTarget(base), table_(std::move(table)) {}
        bool changed = false;
        // Sees the changes before they are carried out. A change with a loader has not read its
        // table yet, so altering the file at this point comes just in time.
        zb::Status apply(std::span<const zb::change> changes) override {
            for (const auto& c : changes)
                if (c.load && c.name.ends_with("U1-02.wav") && !changed) {
                    auto bytes = readBytes(table_);
                    // Flips one bit of the fourth byte from the end. The file keeps its length, so
                    // only its content gives the change away.
                    bytes[bytes.size() - 4] ^= 1;
                    writeBytes(table_, bytes);
                    changed = true;
                }
            // Calls zb::target's own apply, which then runs the loader on the altered file.
            return zb::target::apply(changes);
        }

    private:
        fs::path table_;
    };
    setup s;
    s.fill({slot(0, 0, "Saw", 2, 0), slot(0, 1, "Pad", 2, 1)});
    reports first;
    ASSERT_TRUE(s.write(first));
    TempDir other;
    // A second, new drive: on the first one the WAV is in place already and would not need to be
    // written again.
    const fs::path plugin = makePluginFolder(other.path());
    changingTarget t(plugin.string(), s.lib->tablePath(s.lib->snapshot().Lists[0][1]->ID));
    reports r;
    auto n = zb::writeAll(*s.lib, t, r.line(), r.share(), 2);
    // Comes before the check for failure, because without the change the rest of the test would
    // prove nothing.
    ASSERT_TRUE(t.changed) << "the table's bytes came with the change rather than by its loader";
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, "can't write ../ZOLT Wavetables/U1-02.wav: the table file of Pad changed during the write");
    EXPECT_TRUE(fs::exists(plugin.parent_path() / "ZOLT Wavetables" / "U1-01.wav"));
}

TEST(DeviceWriter, WritingTwiceGivesTheSameListsAndANewStamp) {
    setup s;
    // The second table sits in the last list, so the lists compared below span more than one of
    // them.
    s.fill({slot(0, 0, "Saw", 2, 0), slot(2, 9, "Tail", 1, 1)});
    reports r1, r2;
    ASSERT_TRUE(s.write(r1));
    std::string names = s.text("../ZOLT Wavetables/names.txt"), ids = s.text("../ZOLT Wavetables/ids.txt");
    std::string stamp = s.text("../ZOLT Wavetables/stamp.txt");
    ASSERT_TRUE(s.write(r2));
    EXPECT_EQ(s.text("../ZOLT Wavetables/names.txt"), names);
    EXPECT_EQ(s.text("../ZOLT Wavetables/ids.txt"), ids);
    // The stamp changes even though the library did not, and the two stamp files still agree
    // afterwards.
    EXPECT_NE(s.text("../ZOLT Wavetables/stamp.txt"), stamp);
    EXPECT_EQ(s.text("Plugin Skins/user_stamp.txt"), s.text("../ZOLT Wavetables/stamp.txt"));
}

TEST(DeviceWriter, RemovesTheLegacyFilesIgnoringFailures) {
    setup s;
    s.fill({slot(0, 0, "Saw", 1, 0)});
    fs::path legacy = s.plugin / "User Wavetables";
    // A folder with something in it can't be removed as a file can, so this one removal fails. The
    // legacy files after it, such as U3-10.wav, must still go.
    fs::create_directories(legacy / "U1-02.wav" / "a folder in the way");
    writeText(legacy / "U1-01.wav", "old");
    writeText(legacy / "U3-10.wav", "old");
    writeText(legacy / "names.txt", "U1-01\told\n");
    writeText(legacy / "other.txt", "not ours");
    reports r;
    auto n = s.write(r);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 1);
    EXPECT_FALSE(fs::exists(legacy / "U1-01.wav"));
    EXPECT_FALSE(fs::exists(legacy / "U3-10.wav"));
    EXPECT_FALSE(fs::exists(legacy / "names.txt"));
    // Removal goes by the known names, not by folder, so a file of another name stays.
    EXPECT_TRUE(fs::exists(legacy / "other.txt"));
}

TEST(DeviceWriter, RefusesTooFewListsOrSlotsBeforeWriting) {
    // Too few lists, too few slots, and too few of both.
    for (const auto& [lists, slots] : std::vector<std::pair<int, int>>{{2, 10}, {3, 9}, {1, 1}}) {
        std::string spec = zb::defaultSpecText;
        // The lengths cover the key and its number, 10 characters for the lists and 11 for the
        // slots. The new text may be shorter, as with "9" for "10".
        spec.replace(spec.find("\"lists\": 3"), 10, "\"lists\": " + std::to_string(lists));
        spec.replace(spec.find("\"slots\": 10"), 11, "\"slots\": " + std::to_string(slots));
        TempDir d;
        fs::path plugin;
        reports r;
        auto n = writeOneWithSpec(d, spec, plugin, r);
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().message, "this ZOLT Borva has " + std::to_string(lists) + " lists of " +
                                         std::to_string(slots) + " slots; the app fills 3 of 10");
        // The counts are checked before the first file: neither the tables folder nor a stamp may
        // appear.
        EXPECT_FALSE(fs::exists(plugin.parent_path() / "ZOLT Wavetables"));
        EXPECT_FALSE(fs::exists(plugin / "Plugin Skins" / "user_stamp.txt"));
        EXPECT_TRUE(r.lines.empty() && r.progress.empty());
    }
}

TEST(DeviceWriter, SpecErrorsComeFirst) {
    TempDir d;
    auto lib = zb::openLibrary(d / "library");
    // The folder does not exist. The empty library is no reason to skip the check: reading the
    // description fails first, and its error is the one returned.
    zb::folderTarget t((d / "not a plugin").string());
    reports r;
    auto n = zb::writeAll(*lib, t, r.line(), r.share());
    ASSERT_FALSE(n);
    EXPECT_TRUE(n.error().message.starts_with("that is not a plugin folder"));
}

TEST(DeviceWriter, PathsLeavingThePluginsParentAreRefused) {
    std::string spec = zb::defaultSpecText;
    spec.replace(spec.find("\"../ZOLT Wavetables/Pictures\""), 29, "\"../../../outside\"");
    TempDir d;
    fs::path plugin;
    reports r;
    auto n = writeOneWithSpec(d, spec, plugin, r);
    ASSERT_FALSE(n);
    // The message quotes the path as put together from the description, with its ".." still in it,
    // for the first image of the first slot.
    EXPECT_EQ(n.error().message, "\"../../../outside/user_wt_U1-01.png\" leads outside the folder that holds the plugin folder");
    EXPECT_FALSE(fs::exists(d / "outside"));
}

TEST(DeviceWriter, BadPathsRefuseTheWriteBeforeAnyFile) {
    // One edit of the default description, with the error expected from it; from has to occur in
    // that text exactly as given.
    struct badPath {
        std::string from, to, message;
    };
    // The stamp is among the cases because it is written last: its path must be checked up front
    // all the same. In the last case the pattern has a file-like part, but for U1-01 it ends in
    // "..", which names a folder.
    for (const auto& c : std::vector<badPath>{
             {"\"stamp\": \"../ZOLT Wavetables/stamp.txt\"", "\"stamp\": \"../../outside/stamp.txt\"",
              "\"../../outside/stamp.txt\" leads outside the folder that holds the plugin folder"},
             {"\"empty\": \"Plugin Skins/user_wt_empty.png\"", "\"empty\": \"../../../outside/e.png\"",
              "\"../../../outside/e.png\" leads outside the folder that holds the plugin folder"},
             {"\"wav\": \"../ZOLT Wavetables/U{list}-{slot:02d}.wav\"", "\"wav\": \"\"",
              "the \"wav\" path in user_slots.json names no file: \"\""},
             {"\"names\": \"../ZOLT Wavetables/names.txt\"", "\"names\": \"../ZOLT - VST - ZOLT Borva\"",
              "\"../ZOLT - VST - ZOLT Borva\" names a folder, not a file"},
             {"\"wav\": \"../ZOLT Wavetables/U{list}-{slot:02d}.wav\"", "\"wav\": \"../Tables/U{list}-{slot:02d}/..\"",
              "the \"wav\" path in user_slots.json names no file: \"../Tables/U1-01/..\""},
         }) {
        SCOPED_TRACE(c.to);
        std::string spec = zb::defaultSpecText;
        // Stops with a clear failure if the default text has changed, before replace would throw
        // on a position that was not found.
        ASSERT_NE(spec.find(c.from), std::string::npos);
        spec.replace(spec.find(c.from), c.from.size(), c.to);
        TempDir d;
        fs::path plugin;
        reports r;
        auto n = writeOneWithSpec(d, spec, plugin, r);
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().message, c.message);
        EXPECT_TRUE(r.lines.empty() && r.progress.empty());
        // Only what the plugin folder was made with.
        EXPECT_FALSE(fs::exists(d / "outside"));
        EXPECT_FALSE(fs::exists(plugin.parent_path() / "ZOLT Wavetables"));
        std::size_t files = 0;
        // Adds true as 1, so this counts the regular files below the folder that holds the plugin.
        // Only the 5 it was made with may be there.
        for (const auto& e : fs::recursive_directory_iterator(plugin.parent_path())) files += e.is_regular_file();
        EXPECT_EQ(files, 5u);
    }
}

TEST(DoneText, WordsTheClosingMessage) {
    // The flag chooses the wording: true for a drive, with the advice to go back to Standalone
    // mode, and false for an MPC reached directly, with "on your MPC" after the path.
    EXPECT_EQ(zb::doneText(1, "E:\\VST2 Plugins\\ZOLT - VST - ZOLT Borva", true),
              "1 wavetable has now been written to E:\\VST2 Plugins\\ZOLT - VST - ZOLT Borva. After switching back "
              "to Standalone mode, and opening ZOLT Borva, the wavetable lists will be automatically updated.");
    EXPECT_EQ(zb::doneText(2, "/media/x", true).substr(0, 24), "2 wavetables have now be");
    // Zero takes the plural, like 2; only 1 has "wavetable has".
    EXPECT_EQ(zb::doneText(0, "/storage/p", false),
              "0 wavetables have now been written to /storage/p on your MPC. After opening ZOLT Borva again, the "
              "wavetable lists will be automatically updated.");
    EXPECT_EQ(zb::doneText(1, "/storage/p", false).substr(0, 22), "1 wavetable has now be");
}

TEST(RenderAhead, KeepsOrderAndAtMostTheWindowAhead) {
    for (unsigned threads : {0u, 1u, 3u}) {
        SCOPED_TRACE(threads);
        // Jobs run on the pool's threads while the test reads and counts on its own, so these
        // counters are atomic.
        std::atomic<int> started{0};
        std::atomic<int> taken{0};
        std::atomic<int> worstAhead{0};
        const std::size_t window = 4;
        {
            zb::renderAhead<int> ahead(40, threads, window, [&](std::size_t i) {
                // The number of jobs started beyond those already taken. With a window of 4 and
                // nothing taken yet, the fourth job to start gets 4.
                int ahead = ++started - taken.load();
                int w = worstAhead.load();
                // Raises the maximum without a lock. When the exchange fails, w is reloaded with
                // the current value, so the loop ends once this job has stored its number or
                // another has stored one at least as large.
                while (ahead > w && !worstAhead.compare_exchange_weak(w, ahead)) {
                }
                // Jobs take 0, 200 or 400 microseconds by turns, so with several threads a later
                // one can finish first; take must still return them by index.
                std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 3)));
                return int(i) * 7;
            });
            for (std::size_t i = 0; i < 40; ++i) {
                // Seven times the index is a value that no other job gives, so a mixed-up result
                // would show.
                EXPECT_EQ(ahead.take(i), int(i) * 7);
                ++taken;
                // A slow consumer gives the pool time to run as far ahead as it is allowed to.
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        }
        // Read after the block, when the pool is gone and the count is final: each of the 40 jobs
        // was started once.
        EXPECT_EQ(started.load(), 40);
        // The consumer counts a take only after it returns, by which time the
        // pool may have started one more job: hence the one.
        EXPECT_LE(worstAhead.load(), int(window) + 1);
    }
}

TEST(RenderAhead, StopsEarlyWithoutRunningTheRest) {
    std::atomic<int> started{0};
    {
        // Far more jobs than will be taken. Leaving the block has to drop the rest instead of
        // working through them.
        zb::renderAhead<int> ahead(1000, 2, 4, [&](std::size_t i) {
            ++started;
            return int(i);
        });
        EXPECT_EQ(ahead.take(0), 0);
        EXPECT_EQ(ahead.take(1), 1);
    }
    // Two results were taken and the window lets 4 more begin, so at most 6 of the 1000 jobs may
    // have started.
    EXPECT_LE(started.load(), 2 + 4);
}
