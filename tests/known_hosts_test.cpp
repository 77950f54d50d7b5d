// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mpc/known_hosts.h"
#include "support/test_support.h"

using namespace zbtest;

namespace {

// Checks how entries are taken out of and added to an SSH known_hosts file by zb::forgetKnownHost
// and zb::addKnownHost, on real files in a temporary folder. Removal is judged by the returned
// count, the file's whole text and its inode, which tells a replaced file from an untouched one.
// The two keys differ, so taking out the wrong line shows in the text.
const std::string keyA = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string keyB = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// Gives 0 when stat fails, so the callers ask only once the file has been written.
ino_t inodeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// Only the named host's keys go; every other byte of the file stays,
// line ends and a missing last line end included.
TEST(ForgetKnownHost, OnlyThatHostsKeys) {
    struct Case {
        std::string what, name, before, after;
        // Counts lines, not names: a line that loses one of its three hosts and stays counts as 1,
        // like a line that goes whole.
        int gone;
    };
    const std::string other = "192.168.1.50 " + keyA + "\n";
    for (const auto& c : std::vector<Case>{
             {"its lines among others", "[127.0.0.1]:2222",
              other + "[127.0.0.1]:2222 " + keyA + "\n# a comment\n\n[127.0.0.1]:2222 " + keyB + "\n" + other,
              other + "# a comment\n\n" + other, 2},
             {"the last line without its line end", "[127.0.0.1]:2222",
              other + "[127.0.0.1]:2222 " + keyB, other, 1},
             {"CRLF lines of another editor", "192.168.1.50",
              "[127.0.0.1]:2222 " + keyA + "\r\n192.168.1.50 " + keyB + "\r\n\r\n",
              "[127.0.0.1]:2222 " + keyA + "\r\n\r\n", 1},
             {"a line naming several hosts keeps the others", "[127.0.0.1]:2222",
              "mpc,[127.0.0.1]:2222,10.0.0.2\t" + keyA + " comment\n",
              "mpc,10.0.0.2\t" + keyA + " comment\n", 1},
             {"the same address on port 22 and names that only start alike stay", "[127.0.0.1]:2222",
              "127.0.0.1 " + keyA + "\n[127.0.0.1]:22220 " + keyA + "\n[127.0.0.1]:2222 " + keyB + "\n",
              "127.0.0.1 " + keyA + "\n[127.0.0.1]:22220 " + keyA + "\n", 1},
             {"port 22's bare address leaves other ports' entries", "127.0.0.1",
              "127.0.0.1 " + keyA + "\n[127.0.0.1]:2222 " + keyB + "\n", "[127.0.0.1]:2222 " + keyB + "\n", 1},
             {"marker lines and comments naming it stay", "[127.0.0.1]:2222",
              "@revoked [127.0.0.1]:2222 " + keyA + "\n# [127.0.0.1]:2222 " + keyA + "\n  [127.0.0.1]:2222 " +
                  keyB + "\n",
              "@revoked [127.0.0.1]:2222 " + keyA + "\n# [127.0.0.1]:2222 " + keyA + "\n", 1},
         }) {
        TempDir tmp;
        const fs::path kh = tmp / "known_hosts";
        writeText(kh, c.before);
        // The replacing file is made while this one still exists, so its inode has to differ.
        const ino_t before = inodeOf(kh);
        auto gone = zb::forgetKnownHost(kh, c.name);
        ASSERT_TRUE(gone) << c.what << ": " << gone.error().message;
        EXPECT_EQ(*gone, c.gone) << c.what;
        EXPECT_EQ(readText(kh), c.after) << c.what;
        // Replaced by a rename, never rewritten in place, and no temp file left.
        EXPECT_NE(inodeOf(kh), before) << c.what;
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1) << c.what;
    }
}

TEST(ForgetKnownHost, NothingToForgetLeavesTheFileAlone) {
    TempDir tmp;
    const fs::path kh = tmp / "known_hosts";
    // A missing file holds no keys: the answer is 0, not an error, and the file isn't created.
    auto none = zb::forgetKnownHost(kh, "[127.0.0.1]:2222");
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(*none, 0);
    EXPECT_FALSE(fs::exists(kh));

    // The last line has no line end and its port differs by one, so a needless rewrite or a loose
    // match would show.
    const std::string text = "192.168.1.50 " + keyA + "\n[127.0.0.1]:2223 " + keyB;
    writeText(kh, text);
    const ino_t before = inodeOf(kh);
    auto other = zb::forgetKnownHost(kh, "[127.0.0.1]:2222");
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_EQ(*other, 0);
    EXPECT_EQ(readText(kh), text);
    EXPECT_EQ(inodeOf(kh), before);
}

TEST(ForgetKnownHost, AnUnreadableFileIsAnError) {
    TempDir tmp;
    // A folder can't be read as a file, even by root, whom file permissions wouldn't stop.
    fs::create_directories(tmp / "known_hosts");
    auto r = zb::forgetKnownHost(tmp / "known_hosts", "127.0.0.1");
    EXPECT_FALSE(r);
}

TEST(AddKnownHost, AppendsALineAfterAnUnfinishedOne) {
    TempDir tmp;
    const fs::path kh = tmp / "lib" / "known_hosts";
    // The folder lib doesn't exist yet, so the call has to make it.
    ASSERT_TRUE(zb::addKnownHost(kh, "[127.0.0.1]:2222 " + keyA));
    EXPECT_EQ(readText(kh), "[127.0.0.1]:2222 " + keyA + "\n");
    writeText(kh, "192.168.1.50 " + keyB);
    // The file now ends inside a line, which must be ended first or the two entries would run
    // together. The line end given here isn't doubled.
    ASSERT_TRUE(zb::addKnownHost(kh, "[127.0.0.1]:2222 " + keyA + "\n"));
    EXPECT_EQ(readText(kh), "192.168.1.50 " + keyB + "\n[127.0.0.1]:2222 " + keyA + "\n");
}
