// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>

#include "device/folder_target.h"
#include "device/writer.h"
#include "library/library.h"
#include "support/folder_watch.h"
#include "support/plugin_folder.h"
#include "support/tables.h"
#include "support/test_support.h"

using namespace zbtest;

namespace {

// A library of a few tables written once into a plugin folder.
struct drive {
    TempDir d;
    std::unique_ptr<zb::library> lib = zb::openLibrary(d / "library");
    fs::path plugin = makePluginFolder(d.path());
    fs::path plugins = plugin.parent_path();
    fs::path tables = plugins / "ZOLT Wavetables";

    drive() {
        EXPECT_TRUE(lib->fromDevice({{0, 0, "Saw", tableOf(3, 0)}, {0, 1, "Pad", tableOf(2, 1)}, {1, 0, "Bell", tableOf(4, 2)}}));
        write();
    }

    void write() {
        zb::folderTarget t(plugin.string());
        auto n = zb::writeAll(*lib, t, [](const std::string&) {}, [](double) {}, 2);
        ASSERT_TRUE(n) << n.error().message;
    }

    std::map<std::string, std::vector<std::uint8_t>> files() const { return filesButStamps(plugins); }
};

}  // namespace

TEST(DriveRecords, AWriteOfAnUnchangedLibraryNeitherReadsNorWritesTheSlotsFiles) {
    drive dr;
    const auto before = dr.files();
    folderWatch watch({dr.plugin / "Plugin Skins", dr.tables, dr.tables / "Pictures"});
    ASSERT_TRUE(watch.ok());
    dr.write();
    const auto events = watch.events();
    // The watch sees what a write does: the stamps are new each time.
    EXPECT_TRUE(events.contains("wrote stamp.txt"));
    EXPECT_TRUE(events.contains("wrote user_stamp.txt"));
    for (const auto& e : events) EXPECT_FALSE(isSlotFile(e)) << e;
    EXPECT_EQ(dr.files(), before);
}

TEST(DriveRecords, AFileChangedBehindTheRecordsIsWrittenAgain) {
    drive dr;
    const auto before = dr.files();
    // The same size and modification time, other bytes, in place: only
    // the change time tells.
    const fs::path wav = dr.tables / "U1-01.wav";
    struct stat st {};
    ASSERT_EQ(::stat(wav.c_str(), &st), 0);
    auto bytes = readBytes(wav);
    bytes[bytes.size() - 1] ^= 0x55;
    {
        int fd = ::open(wav.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data() + bytes.size() - 1, 1, off_t(bytes.size() - 1)), 1);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    }
    // Another of another size, and one gone.
    writeText(dr.tables / "Pictures" / "user_wt_U1-02.png", "short");
    fs::remove(dr.plugin / "Plugin Skins" / "user_name_U2-01_on.png");
    dr.write();
    EXPECT_EQ(dr.files(), before);
}

TEST(DriveRecords, WithoutRecordsAnUnchangedFileIsReadNotWritten) {
    drive dr;
    const auto before = dr.files();
    fs::remove_all(dr.d / "library" / "cache" / "written");
    folderWatch watch({dr.plugin / "Plugin Skins", dr.tables, dr.tables / "Pictures"});
    ASSERT_TRUE(watch.ok());
    dr.write();
    const auto events = watch.events();
    EXPECT_TRUE(events.contains("read U1-01.wav"));
    for (const auto& e : events) {
        if (isSlotFile(e)) {
            EXPECT_TRUE(e.starts_with("read ")) << e;
        }
    }
    EXPECT_EQ(dr.files(), before);
    // Found equal, they are recorded: the next write reads none of them.
    folderWatch again({dr.plugin / "Plugin Skins", dr.tables, dr.tables / "Pictures"});
    dr.write();
    for (const auto& e : again.events()) EXPECT_FALSE(isSlotFile(e)) << e;
}

// Written twice, the library's tables are known by their marks: a third
// write opens none of them, and reads no cached strip beyond its header
// (a strip damaged behind its header stays as it is, unnoticed).
TEST(DriveRecords, AWriteOfAnUnchangedLibraryOpensNoTableFileAndNoStripPart) {
    drive dr;
    dr.write();
    const auto before = dr.files();
    const fs::path drawings = dr.d / "library" / "cache" / "drawings";
    std::map<fs::path, std::vector<std::uint8_t>> strips;
    for (const auto& e : fs::directory_iterator(drawings)) {
        auto bytes = readBytes(e.path());
        // The strips are the large entries; a flipped last byte damages the strip.
        if (bytes.size() < 10000) continue;
        bytes.back() ^= 1;
        writeBytes(e.path(), bytes);
        strips[e.path()] = bytes;
    }
    ASSERT_EQ(strips.size(), 3u);
    folderWatch watch({dr.d / "library" / "tables"}, IN_OPEN | IN_ACCESS);
    ASSERT_TRUE(watch.ok());
    dr.write();
    for (const auto& e : watch.events()) EXPECT_FALSE(e.ends_with(".wav")) << e;
    for (const auto& [path, bytes] : strips) EXPECT_EQ(readBytes(path), bytes) << path;
    EXPECT_EQ(dr.files(), before);
}

// A table file given other bytes behind the index, in place, with its size
// and modification time kept: its change time tells, and the write reads
// it and writes what it now holds.
TEST(DriveRecords, ATableChangedBehindTheIndexIsReadAgain) {
    drive dr;
    dr.write();
    const fs::path table = dr.lib->tablePath(dr.lib->snapshot().Lists[0][0]->ID);
    struct stat st {};
    ASSERT_EQ(::stat(table.c_str(), &st), 0);
    auto bytes = readBytes(table);
    // The lowest byte of the last sample: still a table, another one.
    const std::size_t at = bytes.size() - 4;
    bytes[at] ^= 0x01;
    {
        int fd = ::open(table.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data() + at, 1, off_t(at)), 1);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    }
    folderWatch watch({dr.d / "library" / "tables"}, IN_OPEN);
    ASSERT_TRUE(watch.ok());
    dr.write();
    EXPECT_TRUE(watch.events().contains("opened " + table.filename().string()));
    EXPECT_EQ(readBytes(dr.tables / "U1-01.wav"), bytes);
}

// The index of table digests damaged in any way is not trusted: each
// table is read again, and the write's files are what they were.
TEST(DriveRecords, ADamagedTableIndexIsIgnored) {
    drive dr;
    dr.write();
    const auto before = dr.files();
    const fs::path index = dr.d / "library" / "cache" / "tables" / "index.txt";
    const std::string good = readText(index);
    const std::string record = good.substr(good.find('\n') + 1, good.find('\n', good.find('\n') + 1) - good.find('\n'));
    std::string flipped = good;
    flipped[good.find('\n') + 1] = flipped[good.find('\n') + 1] == '0' ? '1' : '0';
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a digest changed", flipped},
        {"cut short", good.substr(0, good.size() / 2)},
        {"a line after its end", good + record},
        {"another layout", "zb-table-digests 2" + good.substr(good.find('\n'))},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        writeText(index, text);
        folderWatch watch({dr.d / "library" / "tables"}, IN_OPEN);
        ASSERT_TRUE(watch.ok());
        dr.write();
        std::size_t opened = 0;
        for (const auto& e : watch.events()) opened += e.starts_with("opened ") && e.ends_with(".wav");
        EXPECT_EQ(opened, 3u);
        EXPECT_EQ(dr.files(), before);
    }
}

// A temp file of the index left by a writer killed long ago goes at the
// next save; one of a writer that may be at work stays.
TEST(DriveRecords, TheTableIndexSweepsOnlyOldTempFiles) {
    drive dr;
    const fs::path folder = dr.d / "library" / "cache" / "tables";
    writeText(folder / "index.txt.99.0.tmp", "old");
    fs::last_write_time(folder / "index.txt.99.0.tmp", fs::file_time_type::clock::now() - std::chrono::hours(2));
    writeText(folder / "index.txt.99.1.tmp", "new");
    // Nothing known: the write reads every table and saves.
    fs::remove(folder / "index.txt");
    dr.write();
    EXPECT_TRUE(fs::exists(folder / "index.txt"));
    EXPECT_FALSE(fs::exists(folder / "index.txt.99.0.tmp"));
    EXPECT_TRUE(fs::exists(folder / "index.txt.99.1.tmp"));
}
