// SPDX-License-Identifier: GPL-3.0-or-later
// The service's operations for what the page adds beyond the dialogs: files
// dropped on a list, and a table's samples for playing it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "desktop/app_text.h"
#include "support/app_fixture.h"
#include "wav/wav.h"

using namespace zbtest;
using zb::json;

namespace {

using lists = std::vector<std::vector<std::string>>;

// Makes one element of the file list that AddDropped takes as argument 3. The size agrees with the
// bytes here; the tests that need a wrong size, null data or broken Base64 write the object out by
// hand.
json dropped(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    return json{{"name", name}, {"size", bytes.size()}, {"data", zb::base64(bytes)}};
}

}  // namespace

TEST_F(AppTest, SamplesOnlyOfTableIdsAndExactlyTheStoredFrames) {
    // Two real tables are planted under names that are not valid ids, one of them a folder up
    // where "../x" would lead, so an empty answer for them cannot come from a missing file. The
    // last id in the loop has the right form but no file, and it too gives an empty text, not an
    // error.
    fs::create_directories(home / "lib" / "tables");
    writeBytes(home / "lib" / "x.wav", wavOf(1, 1));
    writeBytes(home / "lib" / "tables" / "ABCDEF0123456789.wav", wavOf(1, 1));
    for (const std::string id : {"../x", "ABCDEF0123456789", "abcdef012345678", "abcdef01234567890", "",
                                 "abcdef01/345678", "0123456789abcdef"})
        EXPECT_EQ(ok("Samples", json::array({id})), "") << id;
    EXPECT_EQ(err("Samples", json::array({7})), "argument 1 of Samples must be a text");

    fs::path in = home / "three.wav";
    // 3 * 2048 + 5 = 6149 samples: three whole frames and five samples over. The five must not
    // turn into a fourth frame, which the frame count below checks.
    soxWav(in, 2, 24, "signed-integer", 3 * 2048 + 5, 60.0);
    ASSERT_TRUE(app->lib().add(0, in.string(), readBytes(in)));
    // A copy of the entry, so it stays usable after the temporary snapshot of this statement is
    // gone.
    auto e = *app->lib().snapshot().Lists[0][0];
    auto t = app->lib().table(e);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->Frames.size(), 3u);

    auto bytes = zb::unbase64(ok("Samples", json::array({e.ID})).get<std::string>());
    ASSERT_TRUE(bytes);
    // Three frames of 2048 samples at four bytes each, 24576 bytes, with no header before them.
    ASSERT_EQ(bytes->size(), 3u * 2048 * 4);
    for (std::size_t f = 0; f < 3; ++f)
        for (std::size_t i = 0; i < 2048; ++i) {
            // Sample i of frame f begins at byte (f * 2048 + i) * 4, so frame 1, sample 2 is at
            // 8200. The value is put together low byte first by hand, which makes the check
            // independent of the machine's own byte order.
            const auto* p = bytes->data() + (f * 2048 + i) * 4;
            std::uint32_t le = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                               std::uint32_t(p[3]) << 24;
            // Compared for equality without a tolerance: the samples must be passed on as stored.
            // ASSERT stops at the first difference instead of reporting thousands.
            ASSERT_EQ(std::bit_cast<float>(le), t->Frames[f][i]) << f << " " << i;
        }

    // A damaged table file gives nothing.
    writeText(app->lib().tablePath(e.ID), "not a wav");
    EXPECT_EQ(ok("Samples", json::array({e.ID})), "");
}

TEST_F(AppTest, DroppedFilesGetTheDialogsTexts) {
    fs::path dir = home / "in";
    pickedFiles(dir);
    // Both routes get the files in this same order, since the texts and the list order are
    // compared one to one. The first and third are taken, the other two each give an error.
    std::vector<std::string> order = {"one.wav", "two.wav", "three.WAV", "notes.txt"};

    std::vector<std::string> paths;
    json files = json::array();
    for (const auto& n : order) {
        paths.push_back((dir / n).string());
        files.push_back(dropped(n, readBytes(dir / n)));
    }
    // The answer has to be in place before Add is called, because that call opens the dialog.
    host.answerFiles(paths);
    json chosen = ok("Add", json::array({0}));
    json drop = ok("AddDropped", json::array({1, 0, files}));
    EXPECT_EQ(drop["added"], chosen["added"]);
    EXPECT_EQ(drop["errors"], chosen["errors"]);
    ASSERT_EQ(drop["errors"].size(), 2u);
    EXPECT_EQ(names(drop["lib"]), (lists{{"one", "three"}, {"one", "three"}, {}}));
    EXPECT_EQ(drop["lib"]["lists"][1][1]["note"], drop["lib"]["lists"][0][1]["note"]);
    // The dialog is not opened for a drop.
    EXPECT_EQ(host.fileDialogs().size(), 1u);

    // A name is a name: a path in it is not followed.
    drop = ok("AddDropped", json::array({2, 0, json::array({dropped("../../up/Lead.wav", readBytes(dir / "one.wav"))})}));
    // Only the last part of the name is used, and its ending is dropped as for any other file.
    EXPECT_EQ(drop["added"], json::array({"Lead"}));

    // Nothing dropped: no texts.
    drop = ok("AddDropped", json::array({2, 0, json::array()}));
    // With nothing to tell, both fields are null and not empty lists, so a reader of the answer
    // has to allow for null.
    EXPECT_EQ(drop["added"], nullptr);
    EXPECT_EQ(drop["errors"], nullptr);
}

TEST_F(AppTest, DroppedFilesGoWhereTheyWereDropped) {
    struct Case {
        int position;
        std::vector<std::string> after;
    };
    // The position is the index that the first imported file gets. With three tables in the list,
    // 1 puts a and b at 1 and 2 and moves "t 2" to 3; 10 lies past the end and simply appends,
    // just as 3 does.
    for (const auto& c : std::vector<Case>{{0, {"a", "b", "t 1", "t 2", "t 3"}},
                                           {1, {"t 1", "a", "b", "t 2", "t 3"}},
                                           {3, {"t 1", "t 2", "t 3", "a", "b"}},
                                           {10, {"t 1", "t 2", "t 3", "a", "b"}}}) {
        SCOPED_TRACE(c.position);
        while (app->lib().snapshot().Lists[2][0]) ASSERT_TRUE(app->lib().remove(2, 0));
        // The list is emptied before this because the library lives on through all the cases: the
        // five tables of the case before would otherwise still be there.
        fill(app->lib(), 2, 3);
        // The junk file's four Base64 characters make the three bytes that its size states, so it
        // is refused for its content. It stands between two good files to show that a refused file
        // neither stops the rest nor leaves a gap: b follows directly after a.
        json files = json::array({dropped("a.wav", wavOf(1, 7)), json{{"name", "junk.wav"}, {"size", 3}, {"data", "eHl6"}},
                                  dropped("b.wav", wavOf(2, 8))});
        json r = ok("AddDropped", json::array({2, c.position, files}));
        EXPECT_EQ(names(r["lib"])[2], c.after);
        EXPECT_EQ(r["added"], json::array({"a", "b"}));
        ASSERT_EQ(r["errors"].size(), 1u);
        EXPECT_TRUE(r["errors"][0].get<std::string>().starts_with("junk.wav: ")) << r["errors"][0];
    }
    // 0 to 10 are accepted, the ends included, and the position is checked even when no file comes
    // with it.
    EXPECT_EQ(err("AddDropped", json::array({2, -1, json::array()})), "no such position");
    EXPECT_EQ(err("AddDropped", json::array({2, 11, json::array()})), "no such position");
}

TEST_F(AppTest, DroppedOntoAFullListOrTooLargeOrNotBase64) {
    // Nine of ten places taken: the first file fits and lands at index 4, and each further one
    // gets its own error.
    fill(app->lib(), 0, 9);
    json r = ok("AddDropped", json::array({0, 4, json::array({dropped("a.wav", wavOf(1, 1)), dropped("b.wav", wavOf(1, 2)),
                                                             dropped("c.wav", wavOf(1, 3))})}));
    EXPECT_EQ(r["added"], json::array({"a"}));
    EXPECT_EQ(r["errors"], json::array({"b.wav: USER 1 is full (ten wavetables): remove one first",
                                        "c.wav: USER 1 is full (ten wavetables): remove one first"}));
    EXPECT_EQ(names(r["lib"])[0][4], "a");

    // A wrong list is told per file in the errors of a call that succeeds, whereas a wrong
    // position makes the whole call fail.
    r = ok("AddDropped", json::array({5, 0, json::array({dropped("a.wav", wavOf(1, 1))})}));
    EXPECT_EQ(r["errors"], json::array({"a.wav: no such list"}));

    // Left unread by the page for its size; a size that understates the
    // bytes; bytes that are not Base64; a file the page could not read.
    std::vector<std::uint8_t> big((std::size_t(64) << 20) + 1, 0);
    // The stated size is judged before the data: huge.wav and unread.wav both carry null, and only
    // the size decides which text they get. big.wav states 10 but holds 64 MiB and one byte, so
    // the bytes themselves must be measured as well.
    r = ok("AddDropped",
           json::array({1, 0, json::array({json{{"name", "huge.wav"}, {"size", 5e9}, {"data", nullptr}},
                                            json{{"name", "big.wav"}, {"size", 10}, {"data", zb::base64(big)}},
                                            json{{"name", "bad.wav"}, {"size", 3}, {"data", "%%%%"}},
                                            json{{"name", "unread.wav"}, {"size", 3}, {"data", nullptr}}})}));
    EXPECT_EQ(r["added"], nullptr);
    EXPECT_EQ(r["errors"], json::array({"huge.wav: too large to import (more than 64 MiB)",
                                        "big.wav: too large to import (more than 64 MiB)",
                                        "bad.wav: the dropped file could not be read",
                                        "unread.wav: the dropped file could not be read"}));
    EXPECT_EQ(names(r["lib"])[1], std::vector<std::string>{});
}

TEST_F(AppTest, DropArgumentsAreChecked) {
    // Each case breaks one thing: no list, an element that is no object, a name that is no text, a
    // size missing or negative, data that is a number. Such a shape error refuses the whole call,
    // unlike null or undecodable data, which costs only the file concerned.
    for (const auto& args : std::vector<json>{
             json::array({0, 0, "x"}),
             json::array({0, 0, json::array({1})}),
             json::array({0, 0, json::array({json{{"name", 1}, {"size", 1}, {"data", ""}}})}),
             json::array({0, 0, json::array({json{{"name", "a"}, {"data", ""}}})}),
             json::array({0, 0, json::array({json{{"name", "a"}, {"size", -1}, {"data", ""}}})}),
             json::array({0, 0, json::array({json{{"name", "a"}, {"size", 1}, {"data", 5}}})}),
         })
        EXPECT_EQ(err("AddDropped", args), "argument 3 of AddDropped must be a list of files") << args.dump();
    EXPECT_EQ(err("AddDropped", json::array({0, json::array()})), "AddDropped takes 3 arguments");
}

// A drop from the file manager: the shell hands the service the paths, the
// page only the token it got back.
TEST_F(AppTest, FilesDroppedOnTheWindowComeByATokenUsedOnce) {
    fs::path dir = home / "in";
    pickedFiles(dir);
    std::vector<std::string> paths;
    // The last name has no file behind it, which accounts for the third error below; both routes
    // must word it alike.
    for (const auto& n : {"one.wav", "two.wav", "three.WAV", "notes.txt", "gone.wav"}) paths.push_back((dir / n).string());

    host.answerFiles(paths);
    json chosen = ok("Add", json::array({0}));
    std::string token = app->dropped(paths);
    ASSERT_FALSE(token.empty());
    json drop = ok("AddDroppedFiles", json::array({1, 0, token}));
    EXPECT_EQ(drop["added"], chosen["added"]);
    EXPECT_EQ(drop["errors"], chosen["errors"]);
    ASSERT_EQ(drop["errors"].size(), 3u);
    EXPECT_EQ(names(drop["lib"])[1], names(drop["lib"])[0]);
    EXPECT_EQ(host.fileDialogs().size(), 1u);
    // Used up at once, while it would still be among the drops kept.
    EXPECT_EQ(err("AddDroppedFiles", json::array({2, 0, token})),
              "The dropped files are no longer at hand: drop them again.");
    // The refused second use must leave the list untouched, not just return an error.
    EXPECT_TRUE(names(ok("Library"))[2].empty()) << "imported twice";

    // Used up; never known; a path in place of a token; the oldest of too
    // many drops.
    std::string oldest = app->dropped({paths[0]});
    // Together with the newest, nine drops follow the oldest, enough to push it out, while the
    // newest still works below.
    for (int i = 0; i < 8; ++i) ASSERT_FALSE(app->dropped({paths[0]}).empty());
    std::string newest = app->dropped({paths[0]});
    // A null token gets the same text as an unknown one; an argument of another type, such as the
    // list further down, is refused as not being a text.
    for (const json& t : {json(token), json("0123456789abcdef0123456789abcdef"), json(paths[0]), json(nullptr), json(oldest)})
        EXPECT_EQ(err("AddDroppedFiles", json::array({2, 0, t})), "The dropped files are no longer at hand: drop them again.")
            << t;
    EXPECT_EQ(ok("AddDroppedFiles", json::array({2, 0, newest}))["added"], json::array({"one"}));
    EXPECT_EQ(err("AddDroppedFiles", json::array({2, 0, json::array({paths[0]})})),
              "argument 3 of AddDroppedFiles must be a text");
    EXPECT_EQ(err("AddDroppedFiles", json::array({2, 11, app->dropped({paths[0]})})), "no such position");
}

TEST_F(AppTest, FilesDroppedOnTheWindowGoWhereTheyWereDroppedUpToTheLimits) {
    fs::path dir = home / "in";
    fs::create_directories(dir);
    writeBytes(dir / "a.wav", wavOf(1, 7));
    writeBytes(dir / "b.wav", wavOf(2, 8));
    writeBytes(dir / "c.wav", wavOf(1, 9));
    writeBytes(dir / "big.wav", {});
    // Growing an empty file gives one byte more than 64 MiB without the test having to build that
    // content in memory.
    fs::resize_file(dir / "big.wav", (std::uintmax_t(64) << 20) + 1);
    auto at = [&](const char* n) { return (dir / n).string(); };

    fill(app->lib(), 2, 3);
    // The refused file in the middle takes no place: a goes to 1 and b to 2.
    json r = ok("AddDroppedFiles", json::array({2, 1, app->dropped({at("a.wav"), at("big.wav"), at("b.wav")})}));
    EXPECT_EQ(names(r["lib"])[2], (std::vector<std::string>{"t 1", "a", "b", "t 2", "t 3"}));
    EXPECT_EQ(r["errors"], json::array({"big.wav: too large to import (more than 64 MiB)"}));

    fill(app->lib(), 0, 9);
    r = ok("AddDroppedFiles", json::array({0, 4, app->dropped({at("a.wav"), at("c.wav")})}));
    EXPECT_EQ(r["added"], json::array({"a"}));
    EXPECT_EQ(r["errors"], json::array({"c.wav: USER 1 is full (ten wavetables): remove one first"}));
    EXPECT_EQ(names(r["lib"])[0][4], "a");
}

namespace {

// A .wt file of `count` frames of `size` float samples, each one period of a sine.
std::vector<std::uint8_t> sineWt(std::uint32_t size, std::uint16_t count) {
    // The header is twelve bytes: the four letters, the frame size in four bytes, the frame count
    // in two and two zero bytes, numbers low byte first. A size of 1024 is written as 0, 4, 0, 0.
    // With three frames the whole file has 12 + 3 * 1024 * 4 = 12300 bytes.
    std::vector<std::uint8_t> b{'v', 'a', 'w', 't'};
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(size >> (8 * i)));
    b.insert(b.end(), {std::uint8_t(count), std::uint8_t(count >> 8), 0, 0});
    for (int f = 0; f < count; ++f)
        for (std::uint32_t i = 0; i < size; ++i) {
            // The float's bits are taken as an integer so that they can be written low byte first
            // on any machine.
            auto u = std::bit_cast<std::uint32_t>(float(std::sin(2 * 3.141592653589793 * i / size)));
            for (int k = 0; k < 4; ++k) b.push_back(std::uint8_t(u >> (8 * k)));
        }
    return b;
}

}  // namespace

TEST_F(AppTest, WtFilesAndOtherFrameSizesByDialogAndDropPlayAndShow) {
    fs::path dir = home / "in";
    fs::create_directories(dir);
    writeBytes(dir / "bells.wt", sineWt(1024, 3));
    // sox's sine of 44100 / 512 Hz has one period in every 512 samples.
    auto r = run({"sox", "-D", "-r", "44100", "-n", "-b", "16", "-e", "signed-integer", (dir / "sine.wav").string(),
                  "synth", "1024s", "sine", "86.1328125"});
    ASSERT_EQ(r.status, 0) << r.err;

    host.answerFiles(std::vector<std::string>{(dir / "bells.wt").string()});
    json added = ok("Add", json::array({0}));
    EXPECT_EQ(added["added"], json::array({"bells (1024-sample frames resampled to 2048)"}));
    EXPECT_EQ(host.fileDialogs().back().second.name, "Wavetables (*.wav, *.wt)");
    EXPECT_EQ(host.fileDialogs().back().second.patterns,
              (std::vector<std::string>{"*.wav", "*.WAV", "*.wave", "*.wt", "*.WT"}));

    // The file holds 1024 samples, so frames of 512 make two of them, each then stretched to 2048.
    host.answerFiles(std::vector<std::string>{(dir / "sine.wav").string()});
    added = ok("AddWithFrameSize", json::array({0, 512}));
    EXPECT_EQ(added["added"], json::array({"sine (512-sample frames resampled to 2048)"}));
    EXPECT_EQ(added["errors"], nullptr);

    // Sizes out of range are refused before any dialog opens.
    const auto dialogs = host.fileDialogs().size();
    // 15 and 65537 lie just outside the accepted range on either side.
    for (int n : {-1, 1, 15, 65537})
        EXPECT_EQ(err("AddWithFrameSize", json::array({0, n})),
                  "the frame size must be a whole number of samples from 16 to 65536")
            << n;
    EXPECT_EQ(host.fileDialogs().size(), dialogs);

    // A dropped .wt, whatever its name says.
    json drop = ok("AddDropped", json::array({1, 0, json::array({dropped("Bells.wav", readBytes(dir / "bells.wt"))})}));
    // The content decides the format: the .wav ending does not keep the file from being read as
    // .wt, and only the name's stem is kept.
    EXPECT_EQ(drop["added"], json::array({"Bells (1024-sample frames resampled to 2048)"}));

    // Each plays as the stored sine and gets its thumbnail.
    auto s = app->lib().snapshot();
    std::vector<zb::entry> entries{*s.Lists[0][0], *s.Lists[0][1], *s.Lists[1][0]};
    // In the order of the entries: three frames from the .wt, two from sox's file, three from the
    // drop.
    std::vector<std::size_t> frames{3, 2, 3};
    for (std::size_t k = 0; k < entries.size(); ++k) {
        SCOPED_TRACE(entries[k].Name);
        EXPECT_EQ(std::size_t(entries[k].Frames), frames[k]);
        auto bytes = zb::unbase64(ok("Samples", json::array({entries[k].ID})).get<std::string>());
        ASSERT_TRUE(bytes);
        ASSERT_EQ(bytes->size(), frames[k] * 2048 * 4);
        double worst = 0;
        for (std::size_t i = 0; i < bytes->size() / 4; ++i) {
            const auto* p = bytes->data() + i * 4;
            std::uint32_t le = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                               std::uint32_t(p[3]) << 24;
            // Every frame has to start its period anew, hence i % 2048. The largest deviation is
            // kept and checked once after the loop; the tolerance leaves room for resampling and
            // for the 16-bit rounding of sox's file, but not for a shifted phase or a changed
            // level.
            worst = std::max(worst, std::abs(std::bit_cast<float>(le) - std::sin(2 * 3.141592653589793 * (i % 2048) / 2048)));
        }
        EXPECT_LT(worst, 1e-3);
        EXPECT_TRUE(ok("Preview", json::array({entries[k].ID})).get<std::string>().starts_with("data:image/png;base64,"));
    }
}
