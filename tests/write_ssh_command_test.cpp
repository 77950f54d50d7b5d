// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "support/mpc_sim.h"
#include "support/plugin_folder.h"

using namespace zbtest;

namespace {

const std::string pluginPath = "VST2 Plugins/ZOLT - VST - ZOLT Borva";

// Every file below root, by its path relative to root.
std::map<std::string, std::vector<std::uint8_t>> tree(const fs::path& root) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = readBytes(e.path());
    return files;
}

ino_t inodeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool isStamp(const std::vector<std::uint8_t>& b) {
    return b.size() == 16 && std::all_of(b.begin(), b.end(), [](std::uint8_t c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        auto j = s.find('\n', i);
        if (j == std::string::npos) j = s.size();
        out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// The program's environment for a library of its own in tmp, with the
// MPC's empty password.
std::map<std::string, std::string> envFor(const TempDir& tmp) {
    return {{"ZOLT_BORVA_WM_DIR", (tmp / "lib").string()}, {"ZOLT_BORVA_WM_PASSWORD", ""}};
}

}  // namespace

// On the MPC's BusyBox and on a device with GNU tools and Info-ZIP's unzip.
class WriteSshTools : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ZB_REQUIRE_MPC_SIM();
        MpcSimOptions o;
        o.tools = GetParam();
        sim.emplace(o);
        ASSERT_TRUE(sim->running()) << sim->error();
    }
    std::optional<MpcSim> sim;
    TempDir tmp;
    std::map<std::string, std::string> env = envFor(tmp);
};
INSTANTIATE_TEST_SUITE_P(Tools, WriteSshTools, ::testing::ValuesIn(mpcToolKinds));

TEST_P(WriteSshTools, SameFilesAsAWriteToALocalFolderAndAgain) {
    soxWav(tmp / "Saw Lead.wav", 1, 16, "signed-integer", 2048 * 3, 220);
    soxWav(tmp / "it's a pad.wav", 2, 24, "signed-integer", 2048 * 5, 330);
    soxWav(tmp / "Bell.wav", 1, 32, "floating-point", 2048, 880);
    for (const auto& [list, wav] : std::vector<std::pair<std::string, std::string>>{
             {"1", "Saw Lead.wav"}, {"1", "it's a pad.wav"}, {"3", "Bell.wav"}}) {
        auto r = runExe({"--add", list, (tmp / wav).string()}, env);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    makePluginFolder(tmp / "usb");
    auto local = runExe({"--write", (tmp / "usb" / pluginPath).string()}, env);
    ASSERT_EQ(local.status, 0) << local.err;

    makePluginFolder(sim->dir() / "storage");
    auto ssh = runExe({"--write-ssh", sim->address(), "/storage/" + pluginPath}, env);
    ASSERT_EQ(ssh.status, 0) << ssh.err;
    EXPECT_EQ(ssh.err, "");

    // The same per-slot lines; only the closing text names another place.
    auto l = lines(local.out), s = lines(ssh.out);
    ASSERT_EQ(l.size(), 4u) << local.out;
    ASSERT_EQ(s.size(), 4u) << ssh.out;
    EXPECT_TRUE(std::equal(l.begin(), l.end() - 1, s.begin())) << local.out << "\n---\n" << ssh.out;
    EXPECT_NE(s.back().find("/storage/" + pluginPath), std::string::npos) << s.back();

    // Byte for byte, stamps aside, and nothing left over.
    auto want = tree(tmp / "usb");
    auto got = tree(sim->dir() / "storage");
    std::vector<std::string> wantNames, gotNames;
    for (const auto& [k, v] : want) wantNames.push_back(k);
    for (const auto& [k, v] : got) gotNames.push_back(k);
    ASSERT_EQ(gotNames, wantNames);
    int stamps = 0;
    for (const auto& [name, bytes] : want) {
        if (got[name] == bytes) continue;
        EXPECT_TRUE(isStamp(bytes) && isStamp(got[name])) << name << " differs";
        ++stamps;
    }
    EXPECT_EQ(stamps, 2);
    EXPECT_GT(want.size(), 20u);

    // Written again unchanged: the MPC's digests match every file, so none
    // is replaced (a replaced file is a new inode).
    std::map<std::string, ino_t> before;
    for (const auto& e : fs::recursive_directory_iterator(sim->dir() / "storage"))
        if (e.is_regular_file()) before[e.path().string()] = inodeOf(e.path());
    auto again = runExe({"--write-ssh", sim->address(), "/storage/" + pluginPath}, env);
    ASSERT_EQ(again.status, 0) << again.err;
    for (const auto& [path, ino] : before)
        if (path.find("stamp") == std::string::npos) {
            EXPECT_EQ(inodeOf(path), ino) << path << " was replaced";
        }
}

TEST(WriteSshCommand, FindListsThePluginFolders) {
    ZB_REQUIRE_MPC_SIM();
    MpcSim sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    TempDir tmp;
    auto env = envFor(tmp);
    auto none = runExe({"--find-ssh", sim.address()}, env);
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "");
    makePluginFolder(sim.dir() / "storage");
    makePluginFolder(sim.dir() / "media" / "sd card");
    auto found = runExe({"--find-ssh", " " + sim.address() + " "}, env);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, "/storage/" + pluginPath + "\n/media/sd card/" + pluginPath + "\n");
    EXPECT_TRUE(fs::exists(tmp / "lib" / "known_hosts"));
}

TEST(WriteSshCommand, FailuresInSentenceForm) {
    TempDir tmp;
    auto env = envFor(tmp);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    std::vector<Case> cases{
        {{"--write-ssh", "192.168.1.50/24", "/storage/P"}, "Enter the MPC's IP address (for example 192.168.1.50).\n"},
        {{"--find-ssh", ""}, "Enter the MPC's IP address (for example 192.168.1.50).\n"},
    };
    std::optional<Blackhole> hole;
    if (mpcSimUnavailable().empty() && haveTool("ip") && haveTool("nft")) {
        hole.emplace();
        if (hole->error().empty())
            cases.push_back({{"--write-ssh", hole->address(), "/storage/P"}, "Can't reach the MPC at that address.\n"});
    }
    for (const auto& c : cases) {
        auto r = runExe(c.args, env);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(r.out, "");
    }
}

TEST(WriteSshCommand, WrongPasswordFromTheEnvironment) {
    ZB_REQUIRE_MPC_SIM();
    MpcSimOptions o;
    o.password = "mpc";
    MpcSim sim(o);
    ASSERT_TRUE(sim.running()) << sim.error();
    TempDir tmp;
    auto lib = (tmp / "lib").string();
    auto wrong = runExe({"--find-ssh", sim.address()}, {{"ZOLT_BORVA_WM_DIR", lib}, {"ZOLT_BORVA_WM_PASSWORD", ""}});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err,
              "The MPC refused the login. With developer mode, leave the password empty; if you set one, type it in.\n");
    auto right = runExe({"--find-ssh", sim.address()}, {{"ZOLT_BORVA_WM_DIR", lib}, {"ZOLT_BORVA_WM_PASSWORD", "mpc"}});
    EXPECT_EQ(right.status, 0) << right.err;
}

// A reset MPC answers with a new host key: the console names the line to
// remove exactly as the file holds it, and the file it is in; removing that
// line lets the command through again.
TEST(WriteSshCommand, ChangedHostKeyNamesTheLineInTheFile) {
    ZB_REQUIRE_MPC_SIM();
    MpcSim sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    TempDir tmp;
    auto env = envFor(tmp);
    const fs::path kh = tmp / "lib" / "known_hosts";
    auto first = runExe({"--find-ssh", sim.address()}, env);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string recorded = readText(kh);
    const std::string entry = recorded.substr(0, recorded.find(' '));
    EXPECT_EQ(entry, "[127.0.0.1]:" + std::to_string(sim.port()));

    ASSERT_TRUE(sim.restart({}, true)) << sim.error();
    for (const auto& args : std::vector<std::vector<std::string>>{{"--find-ssh", sim.address()},
                                                                  {"--write-ssh", sim.address(), "/storage/P"}}) {
        auto r = runExe(args, env);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "SSH failed: the MPC's host key has changed; if this MPC was reset, remove the line for " +
                             entry + " from " + kh.string() + ".\n")
            << args[0];
        EXPECT_EQ(readText(kh), recorded) << args[0];
    }

    // The user does what the message says.
    std::string edited = recorded;
    for (auto at = edited.find(entry + " "); at != std::string::npos; at = edited.find(entry + " "))
        edited.erase(at, edited.find('\n', at) + 1 - at);
    writeText(kh, "192.168.1.50 " + recorded.substr(recorded.find(' ') + 1) + edited);
    auto again = runExe({"--find-ssh", sim.address()}, env);
    EXPECT_EQ(again.status, 0) << again.err;
}

// An earlier write cut off during its moves (its lock left with the
// marker, its connection gone): the next write says so once, on standard
// error, and the one after it says nothing.
// A simulated MPC and a library of one wavetable.
class WriteSshOne : public ::testing::Test {
protected:
    void SetUp() override {
        ZB_REQUIRE_MPC_SIM();
        ASSERT_TRUE(sim.running()) << sim.error();
        soxWav(tmp / "Saw.wav", 1, 16, "signed-integer", 2048, 220);
        auto added = runExe({"--add", "1", (tmp / "Saw.wav").string()}, env);
        ASSERT_EQ(added.status, 0) << added.err;
    }
    MpcSim sim;
    TempDir tmp;
    std::map<std::string, std::string> env = envFor(tmp);
};

TEST_F(WriteSshOne, ACutWriteIsToldOnceByTheNextWrite) {
    makePluginFolder(sim.dir() / "storage");
    const fs::path lock = sim.dir() / "storage" / "VST2 Plugins" / ".zolt-borva-lock";
    fs::create_directories(lock);
    writeText(lock / "owner", "0123456789abcdef 999999 999998\n");
    writeText(lock / "moving", "");

    auto first = runExe({"--write-ssh", sim.address(), "/storage/" + pluginPath}, env);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "The last write to this MPC was cut off while its files were being moved: some slots may "
                         "play new sounds under old names until this write ends.\n");
    EXPECT_EQ(lines(first.out).size(), 2u) << first.out;
    EXPECT_FALSE(fs::exists(lock));
    auto second = runExe({"--write-ssh", sim.address(), "/storage/" + pluginPath}, env);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
}

// The slot description is read in the command that takes the MPC for the
// files the built-in one would write. Whatever the description turns out
// to be, or when there is no plugin folder at all, the write ends with the
// MPC given back and nothing made where nothing belongs.
TEST_F(WriteSshOne, TheMpcTakenWhileTheDescriptionIsReadIsGivenBack) {
    auto specWith = [](const std::string& names) { return userSlotsWith("names", names); };
    struct Case {
        const char* what;
        std::string folder, userSlots, err;
    };
    const std::vector<Case> cases = {
        {"another description", "/storage/" + pluginPath, specWith("../ZOLT Wavetables/Other names.txt"), ""},
        {"a description naming a file outside", "/storage/" + pluginPath, specWith("../../../x/names.txt"),
         "leads outside the folder"},
        {"no plugin folder there", "/storage/Elsewhere/ZOLT - VST - ZOLT Borva", "", "not a plugin folder"},
        {"the built-in description again", "/storage/" + pluginPath, "", ""},
    };
    const fs::path plugins = sim.dir() / "storage" / "VST2 Plugins";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makePluginFolder(sim.dir() / "storage", c.userSlots);
        auto r = runExe({"--write-ssh", sim.address(), c.folder}, env);
        if (c.err.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        EXPECT_FALSE(fs::exists(plugins / ".zolt-borva-lock"));
        for (const auto& e : fs::directory_iterator(plugins))
            EXPECT_FALSE(e.path().filename().string().starts_with(".zolt-borva-write")) << e.path();
        EXPECT_FALSE(fs::exists(sim.dir() / "storage" / "Elsewhere"));
    }
    EXPECT_TRUE(fs::exists(plugins / "ZOLT Wavetables" / "Other names.txt"));
    EXPECT_TRUE(fs::exists(plugins / "ZOLT Wavetables" / "names.txt"));
}

// A slot that can't be drawn (its copy in the library is damaged) ends the
// write with its error; each slot reported written before it is on the MPC
// with its new bytes, as a write to a local folder leaves it.
TEST_P(WriteSshTools, ASlotThatCantBeDrawnEndsTheWriteWithTheSlotsBeforeItSent) {
    auto tableFiles = [&] {
        std::set<fs::path> out;
        for (const auto& e : fs::directory_iterator(tmp / "lib" / "tables")) out.insert(e.path());
        return out;
    };
    fs::path third;
    for (int i = 0; i < 4; ++i) {
        soxWav(tmp / ("w" + std::to_string(i) + ".wav"), 1, 16, "signed-integer", 2048 * (i + 1), 110.0 * (i + 1));
        auto before = i == 0 ? std::set<fs::path>{} : tableFiles();
        auto r = runExe({"--add", "1", (tmp / ("w" + std::to_string(i) + ".wav")).string()}, env);
        ASSERT_EQ(r.status, 0) << r.err;
        if (i == 2) {
            for (const auto& p : tableFiles())
                if (!before.contains(p)) third = p;
        }
    }
    ASSERT_FALSE(third.empty());

    // What the slots before it become, from a local write of the whole library.
    makePluginFolder(tmp / "usb");
    ASSERT_EQ(runExe({"--write", (tmp / "usb" / pluginPath).string()}, env).status, 0);
    writeText(third, "not a wav any more");

    makePluginFolder(sim->dir() / "storage");
    auto r = runExe({"--write-ssh", sim->address(), "/storage/" + pluginPath}, env);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("USER 1 slot 3"), std::string::npos) << r.err;
    auto reported = lines(r.out);
    ASSERT_EQ(reported.size(), 2u) << r.out;
    for (int s = 1; s <= 2; ++s) {
        EXPECT_EQ(reported[std::size_t(s - 1)].rfind("USER 1 slot " + std::to_string(s) + ": ", 0), 0u) << r.out;
        const std::string name = "ZOLT Wavetables/U1-0" + std::to_string(s) + ".wav";
        auto there = sim->dir() / "storage" / "VST2 Plugins" / name;
        ASSERT_TRUE(fs::exists(there)) << name << " reported written but never sent";
        EXPECT_TRUE(readBytes(there) == readBytes(tmp / "usb" / "VST2 Plugins" / name)) << name;
    }
    EXPECT_FALSE(fs::exists(sim->dir() / "storage" / "VST2 Plugins" / "ZOLT Wavetables" / "U1-03.wav"));
}
