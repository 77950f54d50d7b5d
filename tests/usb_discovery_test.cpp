// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "mpc/usb_discovery.h"
#include "platform/drives.h"
#include "platform/linux/mountinfo.h"
#include "support/test_support.h"

using namespace zbtest;

namespace {

// Drives as folders of a temp folder, labelled by a table.
struct Drives {
    TempDir tmp;
    // Keyed by the exact string drive() returns, so a root spelled another way, say with a slash
    // added, isn't found here and counts as unlabelled.
    std::map<std::string, std::string> labels;

    std::string drive(const std::string& name, const std::string& label = "") {
        auto root = tmp / name;
        fs::create_directories(root);
        labels[root.string()] = label;
        return root.string();
    }
    // The returned function holds a pointer to this object and reads the table at call time, so
    // the Drives must outlive it. Roots not in the table get an empty label.
    zb::labelFunc labelOf() const {
        return [this](const std::string& root) {
            auto it = labels.find(root);
            return it == labels.end() ? std::string() : it->second;
        };
    }
};

// Lays out the folder findFoldersIn looks for. With jsonAsFolder, plugin.json exists but is a
// directory, which tells a test for a regular file from one for mere existence.
void plugin(const std::string& root, bool jsonAsFolder = false) {
    fs::path folder = fs::path(root) / "VST2 Plugins" / "ZOLT - VST - ZOLT Borva";
    fs::create_directories(folder);
    if (jsonAsFolder)
        fs::create_directories(folder / "plugin.json");
    else
        writeText(folder / "plugin.json", "{}");
}

}  // namespace

TEST(PickDrives, LabelledFirstThenPluginFoldersEachInByteOrder) {
    Drives d;
    auto c = d.drive("C", "System");
    auto dd = d.drive("D", "MPC User");
    auto e = d.drive("E");
    fs::create_directories(fs::path(e) / "VST2 Plugins");
    auto f = d.drive("F", "mpc user");
    auto g = d.drive("G", "Stick");
    writeText(fs::path(g) / "VST2 Plugins", "a file, not a folder");
    auto h = d.drive("H", "MPC USER");
    fs::remove_all(h);  // gone: no such drive
    // The roots share one parent, so their last letter decides the byte order. D and F match by
    // label and come first, then E by its plugin folder, although E sorts before F. C has neither,
    // G has a file where the folder should be, H no longer exists, and F, given twice, comes out
    // once.
    auto got = zb::pickDrives({c, f, e, h, g, dd, f}, d.labelOf());
    EXPECT_EQ(got, (std::vector<std::string>{dd, f, e}));
}

TEST(PickDrives, NameFallsBackToTheFolderName) {
    Drives d;
    auto named = d.drive("MPC User");
    auto other = d.drive("Stick");
    fs::create_directories(fs::path(other) / "MPC User");
    // The trailing slash must not hide the last path component, and the root comes back spelled as
    // it was given. A folder called "MPC User" inside the other drive doesn't make that drive a
    // match.
    auto got = zb::pickDrives({named + "/", other}, d.labelOf());
    EXPECT_EQ(got, (std::vector<std::string>{named + "/"}));
    // A bare root never matches by its name.
    EXPECT_TRUE(zb::pickDrives({"/"}, [](const std::string&) { return ""; }).empty());
}

TEST(PickDrives, LabelComparedUnderSimpleCaseFolding) {
    struct Case {
        std::string label;
        bool mpc;
    };
    // The long s literal is split because a hex escape takes in as many hex digits as follow, and
    // the "e" of "er" would be one. The byte FF can't occur in UTF-8; such a label must simply
    // fail to match.
    for (const auto& c : std::vector<Case>{{"MPC User", true},
                                           {"mpc user", true},
                                           {"MPC USER", true},
                                           {"MPC U\xC5\xBF" "er", true},  // long s folds to s
                                           {"MPC Users", false},
                                           {"MPC  User", false},
                                           {"MPC Use\xFF", false}}) {
        Drives d;
        // The folder is called X so that the fallback to the folder name can't produce a match and
        // hide a wrong label comparison.
        auto root = d.drive("X", c.label);
        EXPECT_EQ(zb::pickDrives({root}, d.labelOf()).size(), c.mpc ? 1u : 0u) << c.label;
    }
}

TEST(FindFoldersIn, KeepsOrderAndRepeats) {
    Drives d;
    auto e = d.drive("E");
    plugin(e);
    auto f = d.drive("F");
    plugin(f, true);  // plugin.json is a folder
    auto g = d.drive("G");
    plugin(g);
    auto h = d.drive("H");
    fs::create_directories(fs::path(h) / "VST2 Plugins" / "ZOLT - VST - ZOLT Borva");  // no plugin.json
    // Unlike pickDrives, nothing is sorted or merged: G stays before E, and E, given twice, is
    // reported twice. F, H and the missing root drop out without an error.
    auto got = zb::findFoldersIn({g, e, f, h, e, d.tmp.path().string() + "/missing"});
    EXPECT_EQ(got, (std::vector<std::string>{zb::pluginFolderOn(g), zb::pluginFolderOn(e), zb::pluginFolderOn(e)}));
    EXPECT_EQ(zb::pluginFolderOn(e), e + "/VST2 Plugins/ZOLT - VST - ZOLT Borva");
}

TEST(LinuxDriveRoots, RealFileSystemsBelowTheDesktopsMountFolders) {
    const std::string mountinfo =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 27 8:17 / /media/ann/MPC\\040User rw,nosuid shared:5 - vfat /dev/sdb1 rw,uid=1000\n"
        "41 27 8:18 / /run/media/bob/DATA rw - exfat /dev/sdb2 rw\n"
        "42 27 0:50 / /mnt/sandbox/tools rw - tmpfs tmpfs rw\n"
        "43 27 8:33 / /mnt/card rw master:3 unbindable - ext4 /dev/sdc1 rw\n"
        "44 27 8:34 / /media rw - ext4 /dev/sdc2 rw\n"
        "45 27 8:35 / /mediaextra rw - ext4 /dev/sdc3 rw\n"
        "46 27 0:51 / /media/ann/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
        "47 27 8:36 / /mnt/card rw - ext4 /dev/sdc1 rw\n"
        "garbage line\n";
    // The optional fields before the lone "-" vary in number: none for /proc, one for "shared:1",
    // two for "master:3 unbindable". Type and source must therefore be counted from the dash. The
    // garbage line is dropped, which leaves ten of eleven.
    auto mounts = zb::parseMountinfo(mountinfo);
    ASSERT_EQ(mounts.size(), 10u);
    EXPECT_EQ(mounts[2].point, "/media/ann/MPC User");
    EXPECT_EQ(mounts[2].type, "vfat");
    EXPECT_EQ(mounts[2].source, "/dev/sdb1");
    // /media itself and /mediaextra show that a root must lie below a mount folder, not just share
    // its first letters. The tmpfs and gvfs mounts are left out, and /mnt/card, mounted twice, is
    // listed once.
    EXPECT_EQ(zb::driveRootsIn(mounts),
              (std::vector<std::string>{"/media/ann/MPC User", "/mnt/card", "/run/media/bob/DATA"}));
}

TEST(LinuxVolumeLabel, FromUdevLinksToTheMountedDevice) {
    EXPECT_EQ(zb::decodeUdevName("MPC\\x20User"), "MPC User");
    // Exactly two hex digits belong to an escape: \x2fb gives "/" and then "b". \xzz has no hex
    // digits and stays as it is.
    EXPECT_EQ(zb::decodeUdevName("a\\x2fb\\x5cc\\xzz"), "a/b\\c\\xzz");
    TempDir tmp;
    auto dev = tmp / "dev";
    fs::create_directories(dev / "disk" / "by-label");
    writeText(dev / "sdb1", "");
    writeText(dev / "sdc1", "");
    // One link is relative, resolved from the by-label folder (../../sdb1 leads to dev/sdb1), the
    // other absolute; both must lead to the source named in the mount table.
    fs::create_symlink("../../sdb1", dev / "disk" / "by-label" / "MPC\\x20User");
    fs::create_symlink((dev / "sdc1").string(), dev / "disk" / "by-label" / "CARD");
    std::vector<zb::mountEntry> mounts{{"/media/a/x", "vfat", (dev / "sdb1").string()},
                                       {"/mnt/card", "ext4", (dev / "sdc1").string()},
                                       {"/mnt/none", "ext4", (dev / "sdd1").string()}};
    EXPECT_EQ(zb::labelIn("/media/a/x", mounts, dev / "disk" / "by-label"), "MPC User");
    EXPECT_EQ(zb::labelIn("/mnt/card", mounts, dev / "disk" / "by-label"), "CARD");
    EXPECT_EQ(zb::labelIn("/mnt/none", mounts, dev / "disk" / "by-label"), "");
    EXPECT_EQ(zb::labelIn("/not/mounted", mounts, dev / "disk" / "by-label"), "");
    EXPECT_EQ(zb::labelIn("/media/a/x", mounts, tmp / "no-such-folder"), "");
}

TEST(LinuxVolumeLabel, NoDriveNoLabel) {
    EXPECT_EQ(zb::volumeLabel("/media/no such drive"), "");
    // The explicit length keeps the zero byte and the "b" after it in the string. Without it the
    // path would end at "/media/a".
    EXPECT_EQ(zb::volumeLabel(std::string("/media/a\0b", 10)), "");
}

// A drive image labelled "MPC User", loop-mounted under /media in a mount
// namespace of its own, found as an MPC drive with its plugin folder. FAT
// like the MPC's own drives where the kernel has it; kernels built without
// it (some VMs) get ext4, which takes the same way through mountinfo and
// the label links.
TEST(MpcDrives, RealDriveImageUnderMedia) {
    if (::geteuid() != 0) GTEST_SKIP() << "loop-mounting an image needs root";
    // File systems that need a block device are listed with an empty first column, hence the
    // leading tab. The tab and newline together make the match cover the whole name.
    bool fat = readText("/proc/filesystems").find("\tvfat\n") != std::string::npos;
    if (fat && !haveTool("mkfs.vfat")) GTEST_SKIP() << "needs mkfs.vfat (dosfstools)";
    if (!fat && !haveTool("mkfs.ext4")) GTEST_SKIP() << "the kernel has no FAT and mkfs.ext4 is missing";
    TempDir tmp;
    auto image = tmp / "mpc.img";
    // The command ends with an open single quote, which is closed after the image path is appended
    // below.
    std::string mkfs = fat ? "mkfs.vfat -n 'MPC User' '" : "mkfs.ext4 -q -L 'MPC User' '";
    auto mk = run({"sh", "-c", "truncate -s 8M '" + image.string() + "' && " + mkfs + image.string() + "'"});
    ASSERT_EQ(mk.status, 0) << mk.err;
    auto result = tmp / "result";

    // The child has to leave through _exit. A normal return would run the TempDir destructor and
    // the rest of the test program a second time, deleting the folder the parent still reads. Its
    // findings travel through the result file, since its memory is a copy.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Everything from here on is seen by this process alone.
        auto step = [](const std::string& cmd) {
            if (std::system(cmd.c_str()) != 0) {
                std::fprintf(stderr, "failed: %s\n", cmd.c_str());
                ::_exit(3);
            }
        };
        // A new namespace starts as a copy whose mounts may still be shared with the old one.
        // Making the whole tree private keeps the mounts below from spreading back to the host.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(2);
        step("mkdir -p /media && mount -t tmpfs zbmedia /media && mkdir /media/usb0");
        step("mount -o loop '" + image.string() + "' /media/usb0");
        // Without udev there is no by-label link; make the one udev makes.
        std::string dev = [] {
            for (const auto& m : zb::parseMountinfo(readText("/proc/self/mountinfo")))
                if (m.point == "/media/usb0") return m.source;
            return std::string();
        }();
        // The fresh tmpfs hides the device nodes, so the link points at a name with nothing behind
        // it. The label has to be found by comparing paths.
        if (!fs::exists("/dev/disk/by-label/MPC\\x20User"))
            step("mount -t tmpfs zbdev /dev && mkdir -p /dev/disk/by-label && ln -s ../../" +
                 fs::path(dev).filename().string() + " '/dev/disk/by-label/MPC\\x20User'");
        plugin("/media/usb0");
        std::string out;
        for (const auto& r : zb::mpcDrives()) out += "drive " + r + "\n";
        for (const auto& f : zb::findFolders()) out += "folder " + f + "\n";
        out += "label " + zb::volumeLabel("/media/usb0") + "\n";
        writeText(result, out);
        ::_exit(0);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    // An exit status has meaning only after a normal exit, hence the order. Status 2 means the
    // namespace couldn't be set up, 3 that a shell step failed.
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "child status " << st;
    auto out = readText(result);
    // Searched for rather than compared whole, because drives of the host under other mount
    // folders may be listed too.
    EXPECT_NE(out.find("drive /media/usb0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("folder /media/usb0/VST2 Plugins/ZOLT - VST - ZOLT Borva\n"), std::string::npos) << out;
    EXPECT_NE(out.find("label MPC User\n"), std::string::npos) << out;
}
