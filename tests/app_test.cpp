// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <map>
#include <thread>

#include "device/render/picture.h"
#include "device/slot_spec.h"
#include "device/folder_target.h"
#include "device/writer.h"
#include "support/app_fixture.h"
#include "support/plugin_folder.h"
#include "wav/wav.h"

using namespace zbtest;
using zb::json;

namespace {

// The view of a library with nothing in it. Tests compare it as dumped text, so the order of the
// keys and the difference between [] and null count as much as the values.
const std::string emptyLib = R"({"lists":[[],[],[]],"usb":"","host":"","nameMax":15,"dirty":false,"conn":null,"version":0})";
// The "lib" part of a connect result when no connection was made. Its null lists and nameMax 0 set
// it apart from emptyLib: it says nothing about the lists the library really holds, which a failed
// look at the drives leaves alone.
const std::string zeroLib = R"({"lists":[null,null,null],"usb":"","host":"","nameMax":0,"dirty":false,"conn":null,"version":0})";
// What the page builds its lists, names, drops, playing and texts on.
const std::string pageLimits =
    R"("limits":{"lists":3,"listSize":10,"nameMax":15,"frame":2048,"maxFrames":256,"dropLimit":67108864,)"
    R"("pluginFolder":"ZOLT - VST - ZOLT Borva","frameSizeMin":16,"frameSizeMax":65536})";

// Decodes padded base64 of at least two characters. EVP_DecodeBlock writes three bytes for each
// four characters and counts the padding as zero bytes, so the '=' signs at the end are taken off
// the length: 8 characters ending in "==" decode to 6 bytes, of which 4 are kept. The buffer
// starts as long as the text, which is more than the decoded bytes need.
std::vector<std::uint8_t> unbase64(const std::string& s) {
    std::vector<std::uint8_t> out(s.size());
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
    EXPECT_GE(n, 0);
    out.resize(std::size_t(n) - std::count(s.end() - 2, s.end(), '='));
    return out;
}

}  // namespace

TEST_F(AppTest, NewLibraryView) {
    // The expected reply is emptyLib with its closing brace cut off, then the limits as one more
    // member, then the brace again. A key added to the view or moved within it fails here.
    EXPECT_EQ(ok("Library").dump(), emptyLib.substr(0, emptyLib.size() - 1) + "," + pageLimits + "}");
    EXPECT_EQ(app->closeQuestion(), "");
}

TEST_F(AppTest, RowsOfOneListOnlyAndTheirKeys) {
    fill(app->lib(), 1, 2);
    // The id is read from a snapshot of the library, because the row sent to the page must carry
    // that same id. The dumped comparison below also pins the row to exactly these five keys.
    auto e = app->lib().snapshot().Lists[1][0];
    json lib = ok("Library");
    EXPECT_EQ(lib["lists"][0], json::array());
    EXPECT_EQ(lib["lists"][2], json::array());
    ASSERT_EQ(lib["lists"][1].size(), 2u);
    EXPECT_EQ(lib["lists"][1][0].dump(), json({{"id", e->ID}, {"name", "t 1"}, {"frames", 1}, {"note", ""}, {"missing", false}}).dump());
    // Filling the library counts as an edit not yet written, which is also what makes
    // closeQuestion ask; in the untouched library of the test above it gives an empty text.
    EXPECT_EQ(lib["dirty"], true);
    EXPECT_EQ(app->closeQuestion(), "Your changes haven't been written to your MPC. Close anyway?");
}

// Each case goes in as raw JSON, and the error must match word for word. Operation names are
// case-sensitive, arguments that aren't an array are refused even for an operation that takes
// none, and the count is checked as well as each type. The large numbers guard the conversion:
// 4294967296 is 2^32 and would become 0 if cut to 32 bits, and 18446744073709551615 would become
// -1, so either could pass for a real or a nearby slot instead of being refused.
TEST_F(AppTest, CallsCheckTheirArguments) {
    struct Case {
        std::string name;
        json args;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {"Nope", json::array(), "there is no operation Nope"},
             {"library", json::array(), "there is no operation library"},
             {"Library", json::array({1}), "Library takes 0 arguments"},
             {"Library", json::object(), "Library takes 0 arguments"},
             {"Library", nullptr, "Library takes 0 arguments"},
             {"Preview", json::array(), "Preview takes 1 argument"},
             {"Preview", json::array({7}), "argument 1 of Preview must be a text"},
             {"Remove", json::array({0}), "Remove takes 4 arguments"},
             {"Remove", json::array({0, 1}), "Remove takes 4 arguments"},
             {"Remove", json::array({0, "1", "", 0}), "argument 2 of Remove must be a whole number"},
             {"Remove", json::array({0, 1.5, "", 0}), "argument 2 of Remove must be a whole number"},
             {"Remove", json::array({0, nullptr, "", 0}), "argument 2 of Remove must be a whole number"},
             {"Remove", json::array({0, true, "", 0}), "argument 2 of Remove must be a whole number"},
             {"Remove", json::array({4294967296LL, 0, "", 0}), "argument 1 of Remove must be a whole number"},
             {"Remove", json::array({18446744073709551615ULL, 0, "", 0}), "argument 1 of Remove must be a whole number"},
             {"Remove", json::array({1e300, 0, "", 0}), "argument 1 of Remove must be a whole number"},
             {"Remove", json::array({0, 0, 7, 0}), "argument 3 of Remove must be a text"},
             {"Remove", json::array({0, 0, "", "0"}), "argument 4 of Remove must be a whole number"},
             {"Rename", json::array({0, 0, "", json::array(), 0}), "argument 4 of Rename must be a text"},
             {"Move", json::array({0, 0, 0, 0}), "Move takes 6 arguments"},
             {"Write", json::array(), "Write takes 1 argument"},
             {"InstallSSH", json::array({"h", "p"}), "InstallSSH takes 3 arguments"},
         }) {
        EXPECT_EQ(err(c.name, c.args), c.error) << c.name << " " << c.args.dump();
    }
    // The page's whole numbers may come as 2.0; its "none" for a text is null.
    fill(app->lib(), 0, 2);
    // Remove is refused above with fewer than four arguments, so pageOk has to supply the two left
    // out here. Slot 1 of list 0 is "t 2", which leaves "t 1".
    EXPECT_EQ(names(pageOk("Remove", json::array({0.0, 1.0}))), (std::vector<std::vector<std::string>>{{"t 1"}, {}, {}}));
    EXPECT_EQ(ok("Preview", json::array({nullptr})), "");
    EXPECT_EQ(pageErr("Remove", json::array({-1, 0})), "no such slot");
}

TEST_F(AppTest, PreviewOnlyOfTableIdsAndNothingOutsideTheTablesFolder) {
    // A PNG where a page-supplied name would lead if it were used as a path.
    fs::create_directories(home / "lib" / "tables");
    // These three files make the test mean something: a missing file also gives an empty preview,
    // so without them the first three ids below would pass even if they were used as file names.
    writeBytes(home / "lib" / "x.wav", wavOf(1, 1));
    writeBytes(home / "lib" / "tables" / "ABCDEF0123456789.wav", wavOf(1, 1));
    writeBytes(home / "lib" / "tables" / "abcdef012345678.wav", wavOf(1, 1));
    // In order: a path out of the folder, upper case, one digit short, one digit too many, a
    // letter that is no hex digit, nothing, a slash inside, and a line feed after an otherwise
    // well-formed id.
    for (const std::string id : {"../x", "ABCDEF0123456789", "abcdef012345678", "abcdef01234567890", "abcdef012345678g",
                                 "", "abcdef01/345678", "abcdef0123456789\n"})
        EXPECT_EQ(ok("Preview", json::array({id})), "") << id;
}

// Compares the preview byte for byte with a strip rendered here from the same wave and the default
// spec's picture settings, so a change in either the drawing or the PNG encoding shows up.
TEST_F(AppTest, PreviewDrawsWithTheBuiltInPictureAndCaches) {
    fill(app->lib(), 0, 1);
    std::string id = app->lib().snapshot().Lists[0][0]->ID;
    auto text = ok("Preview", json::array({id})).get<std::string>();
    const std::string head = "data:image/png;base64,";
    ASSERT_TRUE(text.starts_with(head));
    auto png = unbase64(text.substr(head.size()));
    auto t = zb::readWav(wavOf(1, 0));
    ASSERT_TRUE(t);
    EXPECT_EQ(png, zb::renderStripAt(zb::defaultSpec().Picture, t->Frames));

    // Served from the cache while the file is gone.
    fs::path file = app->lib().tablePath(id);
    auto bytes = readBytes(file);
    fs::remove(file);
    // With the table's file gone, the same text can come only from what the first call kept.
    EXPECT_EQ(ok("Preview", json::array({id})), text);
}

// A failed preview must not be remembered. The same id is asked for with its file missing, then
// damaged, then restored; had either empty answer been cached, the last call would give it again
// instead of the picture.
TEST_F(AppTest, PreviewOfAMissingOrDamagedTableIsAskedAgain) {
    fill(app->lib(), 0, 1);
    std::string id = app->lib().snapshot().Lists[0][0]->ID;
    fs::path file = app->lib().tablePath(id);
    auto bytes = readBytes(file);
    fs::remove(file);
    EXPECT_EQ(ok("Preview", json::array({id})), "");
    writeText(file, "not a wav");
    EXPECT_EQ(ok("Preview", json::array({id})), "");
    writeBytes(file, bytes);
    EXPECT_TRUE(ok("Preview", json::array({id})).get<std::string>().starts_with("data:image/png;base64,"));
}

TEST_F(AppTest, EditsGiveTheViewOrTheLibrarysErrorUnchanged) {
    fill(app->lib(), 0, 3);
    fill(app->lib(), 1, 10, "u");
    // Filling set the mark, so it is cleared here; otherwise the check after the first Move would
    // hold even if Move never set it.
    app->lib().setDirty(false);
    using lists = std::vector<std::vector<std::string>>;
    std::vector<std::string> ten;
    for (int i = 1; i <= 10; ++i) ten.push_back("u " + std::to_string(i));

    // In place, or one below itself: the order stays, the mark is set.
    json v = pageOk("Move", json::array({0, 1, 0, 1}));
    // Move takes list and slot, then the target list and the position to insert before, counted
    // while the moved entry is still in its old place. So slot 1 to position 2 changes nothing,
    // and slot 0 to position 3 puts "t 1" behind "t 3".
    EXPECT_EQ(names(v)[0], (std::vector<std::string>{"t 1", "t 2", "t 3"}));
    EXPECT_EQ(v["dirty"], true);
    EXPECT_EQ(names(pageOk("Move", json::array({0, 1, 0, 2})))[0], (std::vector<std::string>{"t 1", "t 2", "t 3"}));
    EXPECT_EQ(names(pageOk("Move", json::array({0, 0, 0, 3})))[0], (std::vector<std::string>{"t 2", "t 3", "t 1"}));
    EXPECT_EQ(names(pageOk("Move", json::array({0, 2, 2, 0}))), (lists{{"t 2", "t 3"}, ten, {"t 1"}}));

    // List 1 already holds ten, so the move is refused. The refusals from here on must leave the
    // lists alone, since the last two checks build on "t 2", "t 3" and "t 1" still being where
    // they were.
    EXPECT_EQ(pageErr("Move", json::array({0, 0, 1, 0})), "USER 2 is full (ten wavetables)");
    // An empty slot holds no wavetable the page could name.
    EXPECT_EQ(pageErr("Move", json::array({0, 5, 1, 0})), zb::changedElsewhere);
    EXPECT_EQ(pageErr("Remove", json::array({3, 0})), "no such slot");
    EXPECT_EQ(pageErr("Rename", json::array({0, 0, "  "})), "a wavetable needs a name");
    EXPECT_EQ(pageErr("Rename", json::array({2, 1, "x"})), zb::changedElsewhere);

    // The name is cut to the 15 characters of nameMax: "A much too long" is exactly 15, so " name"
    // falls away.
    v = pageOk("Rename", json::array({2, 0, "A much too long name"}));
    EXPECT_EQ(names(v)[2], (std::vector<std::string>{"A much too long"}));
    EXPECT_EQ(names(pageOk("Remove", json::array({0, 0})))[0], (std::vector<std::string>{"t 3"}));
}

TEST_F(AppTest, AddImportsEachFileAndNamesEachFailure) {
    fs::path dir = home / "in";
    pickedFiles(dir);
    // Six picks, of which two can be imported. A file that fails doesn't stop those after it, and
    // the errors keep the order of the picks.
    host.answerFiles(std::vector<std::string>{(dir / "one.wav").string(), (dir / "two.wav").string(),
                                              (dir / "three.WAV").string(), (dir / "gone.wav").string(),
                                              (dir / "pipe.wav").string(), "/dev/zero"});
    // Read whole, a pipe nobody writes would hang the import and an endless
    // device would eat the memory.
    ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    json r = ok("Add", json::array({1}));
    // An added file is reported by its name without the ending, with the import's note in
    // brackets. The list row carries the plain name and the same note in a field of its own.
    EXPECT_EQ(r["added"], json::array({"one", "three (2 channels mixed to mono; its last 10 samples (part of a frame) "
                                              "left out)"}));
    ASSERT_EQ(r["errors"].size(), 4u);
    EXPECT_TRUE(r["errors"][0].get<std::string>().starts_with("two.wav: ")) << r["errors"][0];
    EXPECT_TRUE(r["errors"][1].get<std::string>().starts_with("gone.wav: ")) << r["errors"][1];
    EXPECT_TRUE(r["errors"][2].get<std::string>().starts_with("pipe.wav: ")) << r["errors"][2];
    EXPECT_TRUE(r["errors"][3].get<std::string>().starts_with("zero: ")) << r["errors"][3];
    EXPECT_EQ(names(r["lib"]), (std::vector<std::vector<std::string>>{{}, {"one", "three"}, {}}));
    EXPECT_EQ(r["lib"]["dirty"], true);
    EXPECT_EQ(r["lib"]["lists"][1][1]["note"], "2 channels mixed to mono; its last 10 samples (part of a frame) left out");

    auto dialogs = host.fileDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    // Lists are numbered from 0 in calls and from 1 in texts, so list 1 is USER 2.
    EXPECT_EQ(dialogs[0].first, "Add wavetables to USER 2");
    EXPECT_EQ(dialogs[0].second.name, "Wavetables (*.wav, *.wt)");
    EXPECT_EQ(dialogs[0].second.patterns, (std::vector<std::string>{"*.wav", "*.WAV", "*.wave", "*.wt", "*.WT"}));
}

// With nine of ten places taken, the first file fits and each later one gets its own error, rather
// than the whole pick being refused.
TEST_F(AppTest, AddToANearlyFullListAndCancelledAndFailedDialogs) {
    fill(app->lib(), 0, 9);
    fs::path dir = home / "in";
    fs::create_directories(dir);
    writeBytes(dir / "a.wav", wavOf(1, 1));
    writeBytes(dir / "b.wav", wavOf(1, 2));
    writeBytes(dir / "c.wav", wavOf(1, 3));
    host.answerFiles(std::vector<std::string>{(dir / "a.wav").string(), (dir / "b.wav").string(),
                                              (dir / "c.wav").string()});
    json r = ok("Add", json::array({0}));
    EXPECT_EQ(r["added"], json::array({"a"}));
    EXPECT_EQ(r["errors"], json::array({"b.wav: USER 1 is full (ten wavetables): remove one first",
                                        "c.wav: USER 1 is full (ten wavetables): remove one first"}));

    // Cancelled: neither texts nor an error.
    r = ok("Add", json::array({0}));
    // Both fields are null here, not empty arrays, which tells a cancelled dialog from a pick that
    // added nothing.
    EXPECT_EQ(r["added"], nullptr);
    EXPECT_EQ(r["errors"], nullptr);
    EXPECT_EQ(r["lib"]["lists"][0].size(), 10u);

    // A bad list is not refused before the dialog; each file is.
    host.answerFiles(std::vector<std::string>{(dir / "a.wav").string()});
    r = ok("Add", json::array({5}));
    EXPECT_EQ(r["errors"], json::array({"a.wav: no such list"}));
    EXPECT_EQ(host.fileDialogs().back().first, "Add wavetables to USER 6");

    host.answerFiles(zb::fail("the dialog broke"));
    // A dialog that fails is an error of the whole operation, passed on as it is, unlike a file
    // that fails, which goes into the errors of a successful result.
    EXPECT_EQ(err("Add", json::array({0})), "the dialog broke");
}

TEST_F(AppTest, ConnectUsbWithoutAFolderLooksAtTheDrives) {
    // No drive at all.
    json r = ok("ConnectUSB", json::array({""}));
    // notFound means no MPC drive was seen; noBorva, below, means one was seen but without the
    // plugin, and then its path is given in drive.
    EXPECT_EQ(r.dump(), R"({"notFound":true,"noBorva":false,"drive":"","found":0,"installed":"","note":"","kept":"","lib":)" + zeroLib +
                            "}");
    EXPECT_EQ(ok("Detect"), nullptr);
    EXPECT_EQ(ok("DetectDrive"), "");

    // A drive that is not an MPC's, then an MPC drive without the plugin.
    drive("stick");
    fs::path mpc = drive("MPC");
    // The stick stays mounted beside this drive, so the search has to pass over it and settle on
    // the one with the "VST2 Plugins" folder.
    fs::create_directories(mpc / "VST2 Plugins");
    r = ok("ConnectUSB", json::array({nullptr}));
    EXPECT_EQ(r.dump(), R"({"notFound":false,"noBorva":true,"drive":")" + mpc.string() +
                            R"(","found":0,"installed":"","note":"","kept":"","lib":)" + zeroLib + "}");
    EXPECT_EQ(ok("DetectDrive"), mpc.string());
    EXPECT_EQ(ok("Library")["conn"], nullptr);

    // With the plugin and seven wavetables on it.
    fill(app->lib(), 2, 1);
    fs::path plugin = pluginWith(mpc, 7);
    EXPECT_EQ(ok("Detect"), json::array({plugin.string()}));
    r = ok("ConnectUSB", json::array({""}));
    EXPECT_EQ(r["found"], 7);
    EXPECT_EQ(r["notFound"], false);
    EXPECT_EQ(r["noBorva"], false);
    EXPECT_EQ(r["installed"], "");
    EXPECT_EQ(r["lib"]["dirty"], false);
    EXPECT_EQ(r["lib"]["usb"], plugin.string());
    EXPECT_EQ(r["lib"]["host"], "");
    EXPECT_EQ(r["lib"]["conn"].dump(), json({{"usb", true}, {"folder", plugin.string()}, {"host", ""}}).dump());
    EXPECT_EQ(names(r["lib"]), (std::vector<std::vector<std::string>>{
                                   {"wave 1", "wave 2", "wave 3", "wave 4", "wave 5", "wave 6", "wave 7"}, {}, {}}));
    // Remembered for the next start.
    remake();
    // Building the app anew keeps the remembered folder but not the connection: the user has to
    // connect again.
    EXPECT_EQ(ok("Library")["usb"], plugin.string());
    EXPECT_EQ(ok("Library")["conn"], nullptr);
}

TEST_F(AppTest, ConnectUsbToAGivenFolder) {
    fs::path plain = home / "plain";
    fs::create_directories(plain);
    fill(app->lib(), 0, 2);
    // Errors meant for display are full sentences, with a capital at the start and a full stop at
    // the end; the exact text is then checked as well.
    std::string e = err("ConnectUSB", json::array({plain.string()}));
    EXPECT_FALSE(e.empty());
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(e[0]))) << e;
    EXPECT_TRUE(e.ends_with(".")) << e;
    // It names the folder it looked at, so a user who meant another sees so.
    EXPECT_EQ(e, "That is not a plugin folder (" + plain.string() +
                     " has no plugin.json): pick the folder named \"ZOLT - VST - ZOLT Borva\".");
    // A failed connect leaves the library and the connection as they were.
    EXPECT_EQ(names(ok("Library"))[0].size(), 2u);
    EXPECT_EQ(ok("Library")["conn"], nullptr);

    fs::path plugin = pluginWith(home / "elsewhere", 12);
    json r = ok("ConnectUSB", json::array({plugin.string()}));
    // Twelve wavetables don't fit one list of ten, so numbers 11 and 12 run on into the second
    // list.
    EXPECT_EQ(r["found"], 12);
    EXPECT_EQ(names(r["lib"])[1], (std::vector<std::string>{"wave 11", "wave 12"}));
}

TEST_F(AppTest, BrowseUsb) {
    fs::path plugin = pluginWith(home / "drive", 1);
    // Cancelled: not found, no error; no remembered folder to start in.
    EXPECT_EQ(ok("BrowseUSB")["notFound"], true);
    host.answerFolder(zb::fail("no dialog today"));
    EXPECT_EQ(err("BrowseUSB"), "no dialog today");
    host.answerFolder(plugin.string());
    json r = ok("BrowseUSB");
    EXPECT_EQ(r["found"], 1);
    host.answerFolder(std::string());
    EXPECT_EQ(ok("BrowseUSB")["notFound"], true);
    auto dialogs = host.folderDialogs();
    // The cancelled and the failed dialogs are counted too. The first opens with no folder to
    // start in; the fourth starts in the plugin folder, because the third led to a successful
    // connection that was remembered.
    ASSERT_EQ(dialogs.size(), 4u);
    for (const auto& d : dialogs) EXPECT_EQ(d.first, "Choose the ZOLT - VST - ZOLT Borva folder");
    EXPECT_EQ(dialogs[0].second, "");
    EXPECT_EQ(dialogs[3].second, plugin.string());
}

// The connect stores each table as it reads it: when the second can't be
// stored, the library is byte for byte as it was and nothing it stored stays.
TEST_F(AppTest, ConnectThatFailsHalfwayLeavesTheLibraryAsItWas) {
    fs::path plugin = makePluginFolder(home / "drive");
    {
        TempDir src;
        auto device = zb::openLibrary(src.path());
        ASSERT_TRUE(device->add(0, "small.wav", wavOf(1, 0.1f)));
        ASSERT_TRUE(device->add(0, "big.wav", wavOf(256, 0.2f)));
        zb::folderTarget t(plugin.string());
        ASSERT_TRUE(zb::writeAll(*device, t, [](const std::string&) {}, [](double) {}, 0));
    }
    fill(app->lib(), 1, 2);
    const fs::path dir = home / "lib";
    // Maps each file's path within the library folder to its contents. Comparing two such maps
    // finds changed files, lost files and leftover tables alike.
    auto filesIn = [&] {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = readText(e.path());
        return out;
    };
    auto before = filesIn();
    json view = ok("Library");

    // A file size limit lets the small table's file be written, not the big one's.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default kills the process. With the
    // signal ignored, the write fails with an error instead, which is what the app has to handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // At 2048 samples a frame, the one-frame table stays far below 100000 bytes, while 256 frames
    // are 524288 samples and go over it at any sample size. The hard limit is kept as it was: an
    // unprivileged process can't raise it again once lowered.
    rlimit small{100000, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    std::string e = err("ConnectUSB", json::array({plugin.string()}));
    // The limit holds for the whole process, so it is lifted before anything is checked or written
    // again, and the signal's old handler is put back after it.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_NE(e.find(".wav"), std::string::npos) << e;
    EXPECT_EQ(filesIn(), before);
    // The whole view is compared, including the mark, the connection and the version, so a failed
    // connect must not show in any of them.
    EXPECT_EQ(ok("Library"), view);

    // Nothing was left half done: the same connect then goes through.
    json r = ok("ConnectUSB", json::array({plugin.string()}));
    EXPECT_EQ(r["found"], 2);
    EXPECT_EQ(names(r["lib"])[0], (std::vector<std::string>{"small", "big"}));
}

TEST_F(AppTest, DisconnectKeepsTheLibrary) {
    fs::path plugin = pluginWith(home / "drive", 3);
    ok("ConnectUSB", json::array({plugin.string()}));
    EXPECT_EQ(ok("Disconnect"), nullptr);
    json v = ok("Library");
    EXPECT_EQ(v["conn"], nullptr);
    EXPECT_EQ(names(v)[0].size(), 3u);
    // The three wavetables remain, but a write needs a connection, not just lists to send.
    EXPECT_EQ(pageErr("Write"), "no MPC connected");
}

namespace {

// Picks out an event by the start of its line. An event without a line counts as an empty one, so
// it doesn't match a non-empty head; the payload must be a JSON object, since value() throws on
// anything else.
bool lineStarts(const json& payload, const std::string& head) {
    return payload.value("line", "").starts_with(head);
}

}  // namespace

TEST_F(AppTest, WriteSendsItsEventsAndClearsTheMark) {
    EXPECT_EQ(pageErr("Write"), "no MPC connected");
    fs::path plugin = pluginWith(home / "drive", 2);
    ok("ConnectUSB", json::array({plugin.string()}));
    pageOk("Rename", json::array({0, 1, "renamed"}));
    EXPECT_EQ(ok("Library")["dirty"], true);
    host.clearEvents();

    json done = pageOk("Write");
    // The operation's own result is the closing text for two wavetables, apart from the "Done."
    // line, which goes out as an event.
    EXPECT_EQ(done, zb::doneText(2, plugin.string(), true));
    auto ev = host.events();
    ASSERT_GE(ev.size(), 4u);
    for (const auto& e : ev) EXPECT_EQ(e.name, "write");
    EXPECT_EQ(ev.front().payload.dump(), json({{"progress", 0.0}, {"line", "Writing to " + plugin.string()}}).dump());
    EXPECT_EQ(ev.back().payload.dump(), json({{"progress", 1.0}, {"line", "Done."}}).dump());
    // A slot's line carries the progress reached so far; progress comes alone.
    double last = 0;
    int slotLines = 0, progressOnly = 0;
    // Skips the first and last events, which were checked above. An event without a line must
    // raise the progress; one with a line must repeat the value reached, so the page's bar never
    // jumps back.
    for (std::size_t i = 1; i + 1 < ev.size(); ++i) {
        const auto& p = ev[i].payload;
        if (p["line"] == "") {
            EXPECT_GT(p["progress"].get<double>(), last);
            last = p["progress"].get<double>();
            ++progressOnly;
        } else {
            EXPECT_EQ(p["progress"].get<double>(), last) << p["line"];
            ++slotLines;
        }
    }
    // One step for each of the ten slots in the three lists, though just two hold a wavetable.
    EXPECT_EQ(progressOnly, 30);
    EXPECT_GE(slotLines, 2);
    auto lines = host.lines("write");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "USER 1 slot 2: renamed"), lines.end());
    EXPECT_EQ(ok("Library")["dirty"], false);
    EXPECT_EQ(app->closeQuestion(), "");
}

TEST_F(AppTest, AFailedWriteKeepsTheMarkAndSendsNoDone) {
    fs::path plugin = pluginWith(home / "drive", 1);
    ok("ConnectUSB", json::array({plugin.string()}));
    pageOk("Rename", json::array({0, 0, "x"}));
    // Takes away a file the write needs, after connecting has succeeded, so that the failure falls
    // within the write itself.
    fs::remove(plugin / "Plugin Skins" / "user_slots.json");
    host.clearEvents();
    std::string e = pageErr("Write");
    EXPECT_TRUE(e.ends_with(".")) << e;
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(e[0]))) << e;
    for (const auto& l : host.lines("write")) EXPECT_NE(l, "Done.");
    EXPECT_EQ(ok("Library")["dirty"], true);
    // Nothing stays locked: the user can write again.
    makePluginFolder(home / "drive");
    EXPECT_TRUE(pageOk("Write").is_string());
    EXPECT_EQ(ok("Library")["dirty"], false);
}

TEST_F(AppTest, EditsDuringAWrite) {
    fs::path plugin = pluginWith(home / "drive", 3);
    ok("ConnectUSB", json::array({plugin.string()}));
    pageOk("Rename", json::array({0, 0, "before"}));

    // Stopped after the writer took its copy of the lists.
    host.holdAt([](std::string_view, const json& p) { return lineStarts(p, "USER 1 slot 2:"); });
    zb::Result<json> written;
    // Write returns when the write has ended, so it needs a thread of its own. No ASSERT stands
    // between here and the join: one that returned early would destroy a running std::thread,
    // which ends the process. The result is read after the join, when the thread can no longer
    // change it.
    std::thread w([&] { written = app->call("Write", asPage("Write", json::array())); });
    host.waitHeld();
    // The library is marked as changed too, from the rename to "before", so this also shows that
    // the question about a running write goes first.
    EXPECT_EQ(app->closeQuestion(), "A write to your MPC is still running. Close anyway?");
    // A running write holds the connection, so a second one finds none, while edits still go
    // through.
    EXPECT_EQ(pageErr("Write"), "no MPC connected");
    pageOk("Rename", json::array({0, 2, "during"}));
    host.release();
    w.join();
    ASSERT_TRUE(written) << written.error().message;
    // The edit is not on the MPC, so the library keeps its mark.
    EXPECT_NE(readText(plugin.parent_path() / "ZOLT Wavetables" / "names.txt").find("before"), std::string::npos);
    EXPECT_EQ(readText(plugin.parent_path() / "ZOLT Wavetables" / "names.txt").find("during"), std::string::npos);
    EXPECT_EQ(ok("Library")["dirty"], true);
    EXPECT_EQ(app->closeQuestion(), "Your changes haven't been written to your MPC. Close anyway?");

    // An edit before the writer's copy is part of the write.
    host.holdAt([](std::string_view, const json& p) { return lineStarts(p, "Writing to "); });
    std::thread w2([&] { written = app->call("Write", asPage("Write", json::array())); });
    host.waitHeld();
    pageOk("Rename", json::array({0, 1, "early"}));
    host.release();
    w2.join();
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_NE(readText(plugin.parent_path() / "ZOLT Wavetables" / "names.txt").find("early"), std::string::npos);
    EXPECT_EQ(ok("Library")["dirty"], false);
}
