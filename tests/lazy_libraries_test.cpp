// SPDX-License-Identifier: GPL-3.0-or-later
// A command loads only the libraries it uses: SSH, downloads, the zip reader
// and drawing are opened when first needed. A library that is missing or
// not what it should be stops the command that needs it with a message
// naming it, before anything changes, and no other command.
#include <gtest/gtest.h>


#include "support/plugin_folder.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using zbtest::TempDir;

const std::vector<std::string> lazySonames{ZB_LIBSSH_SONAME,   ZB_LIBCURL_SONAME,    ZB_LIBZIP_SONAME,
                                           ZB_CAIRO_SONAME,    ZB_FREETYPE_SONAME,   ZB_LIBPNG_SONAME};

// Every file below the folder with its size and bytes, to show that nothing changed.
std::map<std::string, std::vector<std::uint8_t>> filesUnder(const fs::path& dir) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = zbtest::readBytes(e.path());
    return files;
}

TEST(LazyLibraries, VersionAndAddLoadNoneOfThem) {
    TempDir tmp;
    const fs::path wav = tmp / "saw.wav";
    zbtest::soxWav(wav, 1, 16, "signed-integer", 4096);
    std::map<std::string, std::string> env{{"ZOLT_BORVA_WM_DIR", (tmp / "lib").string()}, {"LD_DEBUG", "files"}};
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--version"}, {"--add", "1", wav.string()}}) {
        SCOPED_TRACE(args[0]);
        auto r = zbtest::runExe(args, env);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_NE(r.err.find("calling init"), std::string::npos) << "the loader's list was read: " << r.err.substr(0, 2000);
        for (const auto& soname : lazySonames) EXPECT_EQ(r.err.find(soname), std::string::npos) << soname;
    }
}

struct brokenCase {
    const char* why;
    std::string soname;
    bool emptyFile;  // else a library without the functions looked for
    std::vector<std::string> args;
    std::string message;  // the start of standard error
};

TEST(LazyLibraries, AMissingOrWrongLibraryStopsOnlyTheCommandThatNeedsItAndChangesNothing) {
    TempDir tmp;
    const fs::path plugin = zbtest::makePluginFolder(tmp / "drive");
    const fs::path wav = tmp / "saw.wav";
    zbtest::soxWav(wav, 1, 16, "signed-integer", 4096);
    const std::map<std::string, std::string> plain{{"ZOLT_BORVA_WM_DIR", (tmp / "lib").string()}};
    ASSERT_EQ(zbtest::runExe({"--add", "1", wav.string()}, plain).status, 0);

    const std::vector<brokenCase> cases{
        {"no SSH", ZB_LIBSSH_SONAME, true, {"--write-ssh", "127.0.0.1", "/media/MPC/VST2 Plugins"},
         "Cannot use SSH: "},
        {"no downloads", ZB_LIBCURL_SONAME, false, {"--latest", "1"},
         "Cannot download: " + std::string(ZB_LIBCURL_SONAME) + " has no curl_"},
        {"no drawing", ZB_CAIRO_SONAME, false, {"--write", plugin.string()},
         "Cannot draw pictures: " + std::string(ZB_CAIRO_SONAME) + " has no cairo_"},
        {"no drawing", ZB_LIBPNG_SONAME, true, {"--write", plugin.string()}, "Cannot draw pictures: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.why) + ": " + c.soname);
        const fs::path libs = tmp / "libs" / c.soname;
        fs::create_directories(libs);
        if (c.emptyFile)
            zbtest::writeText(libs / c.soname, "");
        else
            fs::copy_file(ZB_STUB_LIBRARY, libs / c.soname, fs::copy_options::overwrite_existing);
        auto env = plain;
        env["LD_LIBRARY_PATH"] = libs.string();
        env["ZOLT_BORVA_WM_DOWNLOAD"] = "http://127.0.0.1:9/";
        const auto libraryBefore = filesUnder(tmp / "lib");
        const auto driveBefore = filesUnder(tmp / "drive");

        auto r = zbtest::runExe(c.args, env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(c.message)) << r.err;
        EXPECT_NE(r.err.find(c.soname), std::string::npos) << r.err;
        EXPECT_TRUE(filesUnder(tmp / "lib") == libraryBefore) << "the library is unchanged";
        EXPECT_TRUE(filesUnder(tmp / "drive") == driveBefore) << "the drive is unchanged";

        // The commands that don't need it still work.
        auto added = zbtest::runExe({"--add", "2", wav.string()}, env);
        EXPECT_EQ(added.status, 0) << added.err;
        ASSERT_EQ(zbtest::runExe({"--version"}, env).status, 0);
    }
}

}  // namespace
