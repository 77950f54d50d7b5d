// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Release zips made by the tests with libzip: any names, modes and links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zbtest {

// Builds zip archives for tests out of a plain list of entries. makeZip writes the items in list
// order and takes each entry's type and permissions from its mode, so a caller can make folders,
// files, and links whose data is the target. releaseItems supplies a well-formed release, with its
// JSON texts from the two helpers, and a test can append odd entries before passing the list on.
struct ZipItem {
    std::string name;
    std::string data;
    unsigned mode = 0100644;  // Unix mode; a folder is 040755
};

inline void makeZip(const std::filesystem::path& out, const std::vector<ZipItem>& items) {
    int err = 0;
    zip_t* z = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr) << "zip_open " << err;
    for (const auto& it : items) {
        zip_int64_t idx;
        if (S_ISDIR(it.mode)) {
            idx = zip_dir_add(z, it.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The buffer must live until zip_close: libzip copies it then.
            zip_source_t* src = zip_source_buffer(z, it.data.data(), it.data.size(), 0);
            idx = zip_file_add(z, it.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            // libzip takes over the source only when the add succeeds; after a failure it is still
            // ours to free.
            if (idx < 0) zip_source_free(src);
        }
        // A failed assertion returns from makeZip only, so the calling test goes on with the
        // failure recorded.
        ASSERT_GE(idx, 0) << it.name << ": " << zip_strerror(z);
        // Unix entries keep their mode in the upper 16 bits of the external attributes: 0100755
        // becomes 0x81ED0000.
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(it.mode) << 16);
    }
    ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

inline std::string pluginJson(const std::string& name) { return R"({"name": ")" + name + R"(", "vendor": "ZOLT"})"; }

inline std::string versionJson(const std::string& version, const std::string& arch) {
    return R"({"Version": ")" + version + R"(", "ARCH": ")" + arch + R"(", "other": 1})";
}

// The files of a release under the prefix (which ends in "/").
inline std::vector<ZipItem> releaseItems(const std::string& version = "1.4.2", const std::string& arch = "aarch64",
                                         const std::string& prefix = "ZOLT - VST - ZOLT Borva/") {
    return {
        {prefix, "", 040755},
        {prefix + "plugin.json", pluginJson("ZOLT Borva")},
        {prefix + "mpc-plugin.json", versionJson(version, arch)},
        {prefix + "Plugin Skins/", "", 040755},
        {prefix + "Plugin Skins/user_slots.json", R"({"lists": 3})"},
        {prefix + "ZOLT Borva.so", std::string(3000, 'B') + version, 0100755},
        {prefix + "Presets/Init.fxp", "preset " + version},
    };
}

}  // namespace zbtest
