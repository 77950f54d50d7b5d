// SPDX-License-Identifier: GPL-3.0-or-later
// The zip a write streams to the MPC, read back by strict readers: libzip,
// which checks each local header against the central directory, and
// Info-ZIP's `unzip -t`, which reads the central directory and seeks to
// each file by its offset (an MPC without BusyBox's streaming unzip gets
// the zip as a file and relies on that). The files are added on one thread
// while another reads the archive, as a write and its sender do.
#include <gtest/gtest.h>
#include <zip.h>

#include <random>
#include <thread>

#include "mpc/stored_zip.h"
#include "support/plugin_folder.h"
#include "support/tables.h"
#include "support/test_support.h"
#include "support/watchdog.h"
#include "wav/wav.h"

using namespace zbtest;

namespace {

struct file {
    std::string name;
    std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

// The archive's bytes as the sender reads them, `chunk` bytes at a time,
// while another thread adds the files and closes it.
std::vector<std::uint8_t> streamed(const std::vector<file>& files, std::size_t maxQueued, std::size_t chunk) {
    zb::storedZip zip(maxQueued);
    Watchdog dog("the archive of " + std::to_string(files.size()) + " files to be read to its end");
    std::thread adder([&] {
        for (const auto& f : files) EXPECT_TRUE(zip.add(f.name, f.data)) << f.name;
        zip.close();
    });
    std::vector<std::uint8_t> out, buf(chunk);
    for (std::size_t n; (n = zip.read(buf)) > 0;) out.insert(out.end(), buf.begin(), buf.begin() + long(n));
    adder.join();
    EXPECT_EQ(zip.readWhole(), files.size());
    return out;
}

void libzipReads(const fs::path& archive, const std::vector<file>& files) {
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z) {
        zip_error_t why;
        zip_error_init_with_code(&why, err);
        ADD_FAILURE() << "libzip refuses the archive: " << zip_error_strerror(&why);
        zip_error_fini(&why);
        return;
    }
    ASSERT_EQ(zip_get_num_entries(z, 0), zip_int64_t(files.size()));
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(z, i, 0, &st), 0) << zip_strerror(z);
        EXPECT_EQ(std::string(st.name), files[i].name);
        EXPECT_EQ(st.size, files[i].data.size());
        EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
        zip_file_t* f = zip_fopen_index(z, i, 0);
        ASSERT_NE(f, nullptr) << zip_strerror(z);
        std::vector<std::uint8_t> got(files[i].data.size() + 1);
        zip_int64_t n = zip_fread(f, got.data(), got.size());
        EXPECT_EQ(zip_fclose(f), 0) << "the CRC or the size does not match";
        ASSERT_GE(n, 0) << zip_strerror(z);
        got.resize(std::size_t(n));
        EXPECT_TRUE(got == files[i].data) << "other bytes";
    }
    zip_discard(z);
}

void unzipTests(const fs::path& archive, const std::vector<file>& files) {
    if (!haveTool("unzip")) {
        ADD_FAILURE() << "Info-ZIP's unzip is not installed (Debian package unzip)";
        return;
    }
    auto t = run({"unzip", "-t", archive.string()});
    if (files.empty()) {
        // Read as an empty archive (status 1, a warning), not a damaged one.
        EXPECT_EQ(t.status, 1) << t.out << t.err;
        EXPECT_NE(t.out.find("zipfile is empty"), std::string::npos) << t.out;
        return;
    }
    EXPECT_EQ(t.status, 0) << t.out << t.err;
    EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
    EXPECT_EQ(t.out.find("warning"), std::string::npos) << t.out;
    EXPECT_EQ(t.err, "");
    // Each name, from the central directory.
    auto listed = run({"unzip", "-Z1", archive.string()});
    std::string names;
    for (const auto& f : files) names += f.name + "\n";
    EXPECT_EQ(listed.out, names) << listed.err;
}

// Every file of a write of three wavetables into an empty plugin folder,
// by its path beside the plugin folder, as a write sends them.
std::vector<file> aWritesFiles() {
    TempDir d;
    auto plugin = makePluginFolder(d.path());
    std::map<std::string, std::string> env = {{"ZOLT_BORVA_WM_DIR", (d / "lib").string()}};
    for (int i = 0; i < 3; ++i) {
        auto wav = d / ("t" + std::to_string(i) + ".wav");
        writeBytes(wav, zb::writeWav(tableOf(8, float(i))));
        auto r = runExe({"--add", "1", wav.string()}, env);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    auto r = runExe({"--write", plugin.string()}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<file> out;
    for (const auto& e : fs::recursive_directory_iterator(d / "VST2 Plugins"))
        if (e.is_regular_file())
            out.push_back({"x/" + fs::relative(e.path(), d / "VST2 Plugins").generic_string(), readBytes(e.path())});
    return out;
}

}  // namespace

TEST(StoredZip, StrictReadersReadWhatIsStreamed) {
    struct Case {
        std::string what;
        std::vector<file> files;
        std::size_t maxQueued = std::size_t(2) << 20;
        std::size_t chunk = 65536;
    };
    std::vector<file> many;
    for (int i = 0; i < 300; ++i) many.push_back({"x/" + std::to_string(i) + "/f.bin", noise(std::size_t(i * 37), unsigned(i))});
    const std::vector<Case> cases = {
        {"no file", {}},
        {"an empty file", {{"x/empty", {}}}},
        {"a write's files", aWritesFiles()},
        {"a file larger than the queue", {{"x/a", noise(1000, 1)}, {"x/big", noise(3 << 20, 2)}, {"x/b", noise(10, 3)}}},
        // The adder waits for room again and again; odd reads split headers.
        {"many files through a small queue, read a few bytes at a time", many, 4096, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        auto bytes = streamed(c.files, c.maxQueued, c.chunk);
        writeBytes(d / "u.zip", bytes);
        libzipReads(d / "u.zip", c.files);
        unzipTests(d / "u.zip", c.files);
    }
}

// The sender gives up (the link broke): the adder waiting for room is let
// go and told, and later adds fail at once.
TEST(StoredZip, AnAbandonedArchiveLetsTheAdderGo) {
    zb::storedZip zip(1024);
    Watchdog dog("an add waiting for room to end once the archive was abandoned");
    ASSERT_TRUE(zip.add("x/a", noise(1000, 1)));
    bool second = true;
    std::thread adder([&] { second = zip.add("x/b", noise(1000, 2)); });
    std::vector<std::uint8_t> buf(10);
    ASSERT_GT(zip.read(buf), 0u);
    zip.abandon();
    adder.join();
    EXPECT_FALSE(second);
    EXPECT_FALSE(zip.add("x/c", noise(10, 3)));
    EXPECT_EQ(zip.read(buf), 0u);
}
