// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "common/slash_path.h"
#include "device/folder_target.h"
#include "device/plugin_folder_lock.h"
#include "support/folder_files_target.h"
#include "support/plugin_folder.h"
#include "support/target_contract.h"
#include "support/test_support.h"

using namespace zbtest;

namespace {

zb::Bytes bytesOf(const std::string& s) { return zb::Bytes(s.begin(), s.end()); }

fs::path pluginIn(const TempDir& d) {
    fs::path p = d / "drive" / "VST2 Plugins" / "ZOLT - VST - ZOLT Borva";
    fs::create_directories(p);
    return p;
}

// Every file under a folder with its bytes.
std::map<std::string, std::string> filesUnder(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = readText(e.path());
    return out;
}

// Another process in the middle of a write into the plugin folder: its
// first change took the folder's lock, which it holds until it is told to
// end or is killed.
class otherWriter {
public:
    explicit otherWriter(const fs::path& plugin) {
        int ready[2], end[2];
        if (::pipe(ready) != 0 || ::pipe(end) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(end[1]);
            zb::folderTarget t(plugin.string());
            char c = t.write("Plugin Skins/held.txt", bytesOf("held")) ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(end[0], &c, 1);  // until told, or killed
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(end[0]);
        end_ = end[1];
        // Its first write ends within the lock's wait, so this read does too.
        char c = 0;
        holding_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
    }
    ~otherWriter() {
        ::close(end_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool holding() const { return holding_; }
    void kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int end_ = -1;
    bool holding_ = false;
};

}  // namespace

TEST(FolderTarget, MeetsTheTargetContract) {
    std::vector<std::unique_ptr<TempDir>> dirs;
    runTargetContract([&dirs] {
        dirs.push_back(std::make_unique<TempDir>());
        fs::path plugin = pluginIn(*dirs.back());
        return onLocalFolder(plugin, std::make_unique<zb::folderTarget>(plugin.string()));
    });
}

TEST(FolderTarget, ResolvesLexically) {
    struct c {
        std::string base, name, want;
    };
    for (const auto& k : std::vector<c>{
             {"/m/VST2 Plugins/ZOLT - VST - ZOLT Borva", "../ZOLT Wavetables/U1-01.wav", "/m/VST2 Plugins/ZOLT Wavetables/U1-01.wav"},
             {"/m/VST2 Plugins/ZOLT - VST - ZOLT Borva/", "Plugin Skins//./a.png", "/m/VST2 Plugins/ZOLT - VST - ZOLT Borva/Plugin Skins/a.png"},
             {"/m/P", "x/../../P/y", "/m/P/y"},
             {"/m/P", "..", "/m"},
             {"/m/P", "/etc/passwd", "/m/P/etc/passwd"},
             {"rel/P", "../W/n.txt", "rel/W/n.txt"},
             {"P", "../W/n.txt", "W/n.txt"},
             {"", "Plugin Skins/../plugin.json", "plugin.json"},
             {".", "../x", "../x"},
             {"../P", "../W", "../W"},
             {"../..", "../x", "../../../x"},
             {".", "x/../..", ".."},
             {"/P", "../x", "/x"},
             {"/", "x", "/x"},
         }) {
        SCOPED_TRACE(k.base + " + " + k.name);
        zb::folderTarget t(k.base);
        auto p = t.p(k.name);
        ASSERT_TRUE(p) << p.error().message;
        EXPECT_EQ(p->string(), k.want);
    }
}

TEST(FolderTarget, RefusesNamesLeavingTheParentOfItsBase) {
    struct c {
        std::string base, name;
    };
    for (const auto& k : std::vector<c>{
             {"/m/VST2 Plugins/ZOLT - VST - ZOLT Borva", "../../etc/passwd"},
             {"/m/VST2 Plugins/ZOLT - VST - ZOLT Borva", "../ZOLT Wavetables/../../x"},
             {"/m/P", "a/b/../../../../x"},
             {"rel/P", "../../x"},
             {"P", "../../x"},
             {"", "../../x"},
             {"../..", "../../../../x"},
             {".", "../../x"},
             {"../P", "../../x"},
         }) {
        SCOPED_TRACE(k.base + " + " + k.name);
        zb::folderTarget t(k.base);
        auto p = t.p(k.name);
        ASSERT_FALSE(p) << p->string();
        EXPECT_EQ(p.error().message, "\"" + k.name + "\" leads outside the folder that holds the plugin folder");
    }
}

TEST(FolderTarget, WhereIsTheBaseAsGiven) {
    EXPECT_EQ(zb::folderTarget("E:\\X").where(), "E:\\X");
    EXPECT_EQ(zb::folderTarget("/media/MPC User/VST2 Plugins/ZOLT - VST - ZOLT Borva/").where(),
              "/media/MPC User/VST2 Plugins/ZOLT - VST - ZOLT Borva/");
}

TEST(FolderTarget, FailedWriteKeepsTheOldFile) {
    TempDir d;
    fs::path plugin = pluginIn(d);
    zb::folderTarget t(plugin.string());
    ASSERT_TRUE(t.write("Plugin Skins/user_stamp.txt", bytesOf("old stamp")));

    // A folder in the temp file's place makes the write fail after the
    // folders were made and before anything replaces the file.
    fs::create_directories(plugin / "Plugin Skins" / "user_stamp.txt.tmp" / "inside");
    auto st = t.write("Plugin Skins/user_stamp.txt", bytesOf("new"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message,
              "open " + (plugin / "Plugin Skins" / "user_stamp.txt.tmp").string() + ": is a directory");
    EXPECT_EQ(readText(plugin / "Plugin Skins" / "user_stamp.txt"), "old stamp");
}

TEST(FolderTarget, FolderThatCannotBeMadeFailsAndWritesNothing) {
    TempDir d;
    fs::path plugin = pluginIn(d);
    writeText(plugin.parent_path() / "ZOLT Wavetables", "a file where the folder should be");
    zb::folderTarget t(plugin.string());
    auto st = t.write("../ZOLT Wavetables/U1-01.wav", bytesOf("wav"));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message.starts_with("mkdir " + (plugin.parent_path() / "ZOLT Wavetables").string() + ": "))
        << st.error().message;
    EXPECT_EQ(readText(plugin.parent_path() / "ZOLT Wavetables"), "a file where the folder should be");
}

TEST(FolderTarget, ErrorsNameTheOperationAndThePath) {
    TempDir d;
    fs::path plugin = pluginIn(d);
    zb::folderTarget t(plugin.string());
    auto r = t.read("plugin.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "open " + (plugin / "plugin.json").string() + ": no such file or directory");

    auto c = t.copyFile("Plugin Skins/user_wt_empty.png", "Plugin Skins/user_wt_U1-01.png");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message,
              "open " + (plugin / "Plugin Skins" / "user_wt_empty.png").string() + ": no such file or directory");

    // A folder that still holds files can't be removed as a file.
    fs::create_directories(plugin / "Plugin Skins" / "keep");
    writeText(plugin / "Plugin Skins" / "keep" / "x", "x");
    auto rm = t.remove("Plugin Skins/keep");
    ASSERT_FALSE(rm);
    EXPECT_TRUE(rm.error().message.starts_with("remove " + (plugin / "Plugin Skins" / "keep").string() + ": "))
        << rm.error().message;
}

TEST(FolderTarget, AWriteHoldsThePluginFolderForItsLength) {
    TempDir d;
    const fs::path plugin = makePluginFolder(d / "drive");
    const fs::path vst = plugin.parent_path();
    const std::map<std::string, std::string> lib = {{"ZOLT_BORVA_WM_DIR", (d / "lib").string()}};
    {
        otherWriter other(plugin);
        ASSERT_TRUE(other.holding());
        const auto before = filesUnder(vst);

        // A second writer, here or in the program, waits, then gives up
        // having changed nothing; reading goes on meanwhile.
        zb::folderTarget t(plugin.string());
        auto st = t.write("Plugin Skins/mine.txt", bytesOf("mine"));
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message, zb::pluginFolderBusy);
        EXPECT_FALSE(t.remove("Plugin Skins/held.txt"));
        // Even a change that would find its bytes already in place: the
        // other write may be about to change them.
        zb::folderTarget comparing(plugin.string());
        auto run = comparing.startRun({});
        EXPECT_FALSE(run->add({false, "Plugin Skins/held.txt", bytesOf("held")}));
        EXPECT_FALSE(run->finish());
        auto held = t.read("Plugin Skins/held.txt");
        ASSERT_TRUE(held) << held.error().message;
        EXPECT_EQ(std::string(held->begin(), held->end()), "held");

        auto r = runExe({"--write", plugin.string()}, lib);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Another write to this MPC is running.\n");
        EXPECT_EQ(filesUnder(vst), before);

        // A killed writer holds nothing.
        other.kill();
        r = runExe({"--write", plugin.string()}, lib);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_TRUE(fs::exists(vst / "ZOLT Wavetables" / "names.txt"));

    // Closing a target ends its hold; until then it keeps it between changes.
    zb::folderTarget first(plugin.string());
    ASSERT_TRUE(first.write("Plugin Skins/a.txt", bytesOf("a")));
    ASSERT_TRUE(first.write("Plugin Skins/b.txt", bytesOf("b")));
    first.close();
    auto r = runExe({"--write", plugin.string()}, lib);
    EXPECT_EQ(r.status, 0) << r.err;
}

// A wavetable folder that is a link into another file system: each file is
// written beside its destination and renamed into place, never moved or
// copied across, so no file is ever cut short under its final name.
TEST(FolderTarget, WritesIntoALinkedFolderOnAnotherFileSystemByRenameOnly) {
    TempDir d;
    const fs::path plugin = pluginIn(d);
    // /dev/shm is a file system of its own wherever it exists.
    std::error_code ec;
    const fs::path other = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path linked = other / ("zb-linked-" + std::to_string(::getpid()));
    fs::create_directories(linked);
    struct removeAfter {
        fs::path p;
        ~removeAfter() {
            std::error_code e;
            fs::remove_all(p, e);
        }
    } cleanup{linked};
    fs::create_directory_symlink(linked, plugin.parent_path() / "ZOLT Wavetables");
    auto inode = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    };

    zb::folderTarget t(plugin.string());
    ASSERT_TRUE(t.write("../ZOLT Wavetables/U1-01.wav", bytesOf("first")));
    const auto first = inode(linked / "U1-01.wav");
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(t.write("../ZOLT Wavetables/U1-01.wav", bytesOf("second")));
    // A new file took the name whole: the old one was never written over.
    EXPECT_NE(inode(linked / "U1-01.wav"), first);
    EXPECT_EQ(readText(linked / "U1-01.wav"), "second");
    for (const auto& e : fs::directory_iterator(linked)) EXPECT_EQ(e.path().filename(), "U1-01.wav");
}

// A change may come as a loader, run only when the target must compare
// bytes or write; a load that fails, or gives bytes of another size, ends
// the change with an error naming its file, and the file stays as it was.
TEST(FolderTarget, LoadsAChangesBytesOnlyWhenItNeedsThem) {
    struct kind {
        const char* what;
        bool records, defaultApply, run;
    };
    const std::vector<kind> kinds = {
        {"folder, records, apply", true, false, false},   {"folder, records, run", true, false, true},
        {"folder, no records, apply", false, false, false}, {"folder, no records, run", false, false, true},
        {"default apply", false, true, false},             {"default run", false, true, true},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        TempDir d;
        const fs::path plugin = pluginIn(d);
        std::unique_ptr<zb::target> t;
        if (k.defaultApply)
            t = std::make_unique<zbtest::folderFilesTarget>(plugin.string());
        else
            t = std::make_unique<zb::folderTarget>(plugin.string());
        if (k.records) t->keepRecordsIn(d / "records");
        int loads = 0;
        auto lazy = [&loads](const std::string& name, const std::string& text, bool fails = false, std::size_t size = 0) {
            const zb::Bytes b = bytesOf(text);
            zb::change c{false, name, {}};
            c.digest = zb::sha256(b.data(), b.size());
            c.size = size ? size : b.size();
            c.load = [&loads, b, fails]() -> zb::Result<zb::Bytes> {
                ++loads;
                if (fails) return zb::fail("the source is gone");
                return b;
            };
            return c;
        };
        auto carry = [&](zb::change c) -> zb::Status {
            if (!k.run) return t->apply(std::span<const zb::change>(&c, 1));
            auto run = t->startRun(std::vector<std::string>{c.name});
            if (auto st = run->add(std::move(c)); !st) return st;
            return run->finish();
        };

        // Missing: loaded and written.
        ASSERT_TRUE(carry(lazy("a.txt", "alpha")));
        EXPECT_EQ(readText(plugin / "a.txt"), "alpha");
        EXPECT_EQ(loads, 1);
        // The same again: with records nothing is loaded; without, the
        // bytes are compared.
        ASSERT_TRUE(carry(lazy("a.txt", "alpha")));
        EXPECT_EQ(loads, k.records ? 1 : 2);
        // Another size: written without comparing.
        loads = 0;
        ASSERT_TRUE(carry(lazy("a.txt", "alpha beta")));
        EXPECT_EQ(readText(plugin / "a.txt"), "alpha beta");
        EXPECT_EQ(loads, 1);

        // Failures name the file and keep it.
        for (const auto& [fails, size, words] : std::vector<std::tuple<bool, std::size_t, std::string>>{
                 {true, 0, "the source is gone"}, {false, 3, "3"}}) {
            auto st = carry(lazy("a.txt", "gamma", fails, size));
            ASSERT_FALSE(st);
            EXPECT_NE(st.error().message.find("a.txt"), std::string::npos) << st.error().message;
            EXPECT_NE(st.error().message.find(words), std::string::npos) << st.error().message;
            EXPECT_EQ(readText(plugin / "a.txt"), "alpha beta");
        }
    }
}
