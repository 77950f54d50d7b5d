// SPDX-License-Identifier: GPL-3.0-or-later
// Writes after writes, to a local folder and to the simulated MPC: every
// file ends byte for byte as a plain full write makes it, and a file is
// written again exactly when its bytes change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "device/folder_target.h"
#include "device/writer.h"
#include "mpc/ssh_target.h"
#include "support/mpc_sim.h"
#include "support/plugin_folder.h"
#include "support/tables.h"
#include "support/test_support.h"

using namespace zbtest;

namespace {

struct fileState {
    std::vector<std::uint8_t> bytes;
    std::pair<std::uint64_t, std::int64_t> identity;  // inode, modification time
};

// Every file beside and in the plugin folder.
std::map<std::string, fileState> filesUnder(const fs::path& vst) {
    std::map<std::string, fileState> out;
    for (const auto& e : fs::recursive_directory_iterator(vst)) {
        if (!e.is_regular_file()) continue;
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        out[fs::relative(e.path(), vst).string()] = {
            readBytes(e.path()),
            {std::uint64_t(st.st_ino), std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec}};
    }
    return out;
}

std::map<std::string, std::vector<std::uint8_t>> withoutStamps(const std::map<std::string, fileState>& files) {
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const auto& [name, f] : files)
        if (!name.ends_with("stamp.txt")) out[name] = f.bytes;
    return out;
}

// The files a write changed, and a check that it changed no other.
std::vector<std::string> rewritten(const std::map<std::string, fileState>& before,
                                   const std::map<std::string, fileState>& after) {
    std::vector<std::string> out;
    for (const auto& [name, f] : after) {
        auto it = before.find(name);
        bool same = it != before.end() && it->second.bytes == f.bytes;
        if (same) {
            EXPECT_EQ(it->second.identity, f.identity) << name << " was written again with the same bytes";
        } else {
            out.push_back(name);
        }
    }
    return out;
}

zb::Result<int> writeTo(zb::library& lib, zb::target& t) {
    return zb::writeAll(lib, t, [](const std::string&) {}, [](double) {}, 2);
}

// Every folder beside and in the plugin folder, hidden ones too.
std::set<std::string> foldersUnder(const fs::path& vst) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(vst))
        if (e.is_directory()) out.insert(fs::relative(e.path(), vst).string());
    return out;
}

// The reference: a plain full write of the library into a fresh folder,
// and the folders it leaves there.
std::map<std::string, std::vector<std::uint8_t>> reference(zb::library& lib, std::set<std::string>* folders = nullptr) {
    TempDir d;
    fs::path plugin = makePluginFolder(d.path());
    zb::folderTarget t(plugin.string());
    auto n = writeTo(lib, t);
    EXPECT_TRUE(n) << n.error().message;
    if (folders) *folders = foldersUnder(plugin.parent_path());
    return withoutStamps(filesUnder(plugin.parent_path()));
}

// Runs the sequence on one target; target() gives a fresh one on the same folder.
void writesAgain(const fs::path& plugin, const std::function<std::unique_ptr<zb::target>()>& target) {
    TempDir d;
    auto lib = zb::openLibrary(d / "library");
    ASSERT_TRUE(lib->fromDevice({{0, 0, "Saw", tableOf(3, 0)},
                                 {0, 1, "Pad", tableOf(2, 1)},
                                 {1, 0, "Bell", tableOf(4, 2)},
                                 {2, 9, "Last", tableOf(1, 3)}}));
    const fs::path vst = plugin.parent_path();
    auto step = [&](const char* what) {
        SCOPED_TRACE(what);
        auto before = filesUnder(vst);
        auto t = target();
        auto n = writeTo(*lib, *t);
        t->close();
        EXPECT_TRUE(n) << n.error().message;
        auto after = filesUnder(vst);
        std::set<std::string> folders;
        EXPECT_TRUE(withoutStamps(after) == reference(*lib, &folders));
        auto changed = rewritten(before, after);
        // No staging folder or lock is left, empty or not, whatever its name.
        EXPECT_EQ(foldersUnder(vst), folders);
        return changed;
    };
    const std::vector<std::string> stamps = {"ZOLT - VST - ZOLT Borva/Plugin Skins/user_stamp.txt",
                                             "ZOLT Wavetables/stamp.txt"};

    auto full = step("full write");
    EXPECT_EQ(full.size(), 4u * 7 + 26 * 3 + 4);

    EXPECT_EQ(step("the same library again"), stamps);

    ASSERT_TRUE(lib->rename(0, 1, "Renamed"));
    EXPECT_EQ(step("one renamed"), (std::vector<std::string>{
                                       "ZOLT - VST - ZOLT Borva/Plugin Skins/user_name_U1-02_off.png",
                                       "ZOLT - VST - ZOLT Borva/Plugin Skins/user_name_U1-02_on.png",
                                       "ZOLT - VST - ZOLT Borva/Plugin Skins/user_stamp.txt",
                                       "ZOLT Wavetables/Pictures/user_name_U1-02_off.png",
                                       "ZOLT Wavetables/Pictures/user_name_U1-02_on.png",
                                       "ZOLT Wavetables/names.txt",
                                       "ZOLT Wavetables/stamp.txt",
                                   }));

    // Bell goes to the front of list 1: three slots of list 1 change, list 2 empties.
    ASSERT_TRUE(lib->move(1, 0, 0, 0));
    auto moved = step("one moved");
    EXPECT_EQ(std::count_if(moved.begin(), moved.end(), [](const std::string& n) { return n.ends_with(".wav"); }), 3);
    EXPECT_TRUE(std::find(moved.begin(), moved.end(), "ZOLT Wavetables/ids.txt") != moved.end());
    EXPECT_TRUE(std::find(moved.begin(), moved.end(), "ZOLT Wavetables/U3-10.wav") == moved.end());
}

}  // namespace

TEST(WriteAgain, LocalFolder) {
    TempDir d;
    fs::path plugin = makePluginFolder(d / "drive");
    writesAgain(plugin, [&] { return std::make_unique<zb::folderTarget>(plugin.string()); });
}

TEST(WriteAgain, SimulatedMpcWithQuotesBlanksAndDollarsInItsPath) {
    ZB_REQUIRE_MPC_SIM();
    MpcSim sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    TempDir keys;
    const std::string drive = "it's a $HOME";
    fs::path plugin = makePluginFolder(sim.dir() / "storage" / drive);
    writesAgain(plugin, [&]() -> std::unique_ptr<zb::target> {
        auto c = zb::dial(sim.address(), "", keys / "known_hosts");
        EXPECT_TRUE(c) << c.error().message;
        return std::make_unique<zb::sshTarget>(c ? std::move(*c) : nullptr,
                                               "/storage/" + drive + "/VST2 Plugins/ZOLT - VST - ZOLT Borva");
    });
}
