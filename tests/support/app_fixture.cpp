// SPDX-License-Identifier: GPL-3.0-or-later
#include "app_fixture.h"

#include "device/folder_target.h"
#include "device/writer.h"
#include "plugin_folder.h"
#include "tables.h"
#include "wav/wav.h"

namespace zbtest {

// Lets tests drive zb::App by method name with JSON arguments, and builds the files, libraries and
// plugin folders they start from. A call with the wrong outcome is recorded as a non-fatal failure
// and yields null or an empty string, so the test carries on. The page variants first fetch a
// fresh view and take the row id and version from it, so they must run after any change the test
// wants the page to have seen.
zb::json AppTest::ok(std::string_view name, zb::json args) {
    auto r = app->call(name, args);
    if (!r) {
        ADD_FAILURE() << name << " failed: " << r.error().message;
        return nullptr;
    }
    return *r;
}

std::string AppTest::err(std::string_view name, zb::json args) {
    auto r = app->call(name, args);
    if (r) {
        ADD_FAILURE() << name << " succeeded: " << r->dump();
        return "";
    }
    return r.error().message;
}

// Removing slot 2 of list 0 turns [0, 2] into [0, 2, id, version]; Rename and Move put the id
// after the slot and the version last.
zb::json AppTest::asPage(std::string_view name, zb::json args) {
    auto view = app->call("Library", zb::json::array());
    if (!view) {
        ADD_FAILURE() << "Library failed: " << view.error().message;
        return args;
    }
    // A list or slot that names no row gets an empty id and no failure here, so tests can send bad
    // positions on to the service.
    auto idAt = [&](const zb::json& list, const zb::json& slot) -> zb::json {
        if (!list.is_number() || !slot.is_number()) return "";
        auto l = static_cast<long long>(list.get<double>()), k = static_cast<long long>(slot.get<double>());
        // Negative values are ruled out before the casts to size_t below, where they would wrap to
        // huge indexes.
        if (l < 0 || l >= 3 || k < 0) return "";
        const auto& rows = (*view)["lists"][std::size_t(l)];
        if (!rows.is_array() || std::size_t(k) >= rows.size()) return "";
        return rows[std::size_t(k)]["id"];
    };
    zb::json version = (*view)["version"];
    if (name == "Write") return zb::json::array({version});
    if (name == "Remove" && args.size() == 2) return zb::json::array({args[0], args[1], idAt(args[0], args[1]), version});
    if (name == "Rename" && args.size() == 3)
        return zb::json::array({args[0], args[1], idAt(args[0], args[1]), args[2], version});
    if (name == "Move" && args.size() == 4)
        return zb::json::array({args[0], args[1], idAt(args[0], args[1]), args[2], args[3], version});
    // An unknown name or a wrong number of arguments fails the test, and the arguments are passed
    // on unchanged.
    ADD_FAILURE() << "no page arguments for " << name << " " << args.dump();
    return args;
}

zb::json AppTest::pageOk(std::string_view name, zb::json args) { return ok(name, asPage(name, std::move(args))); }

std::string AppTest::pageErr(std::string_view name, zb::json args) { return err(name, asPage(name, std::move(args))); }

void fill(zb::library& lib, int list, int n, const std::string& prefix) {
    for (int i = 0; i < n; ++i) {
        // The seed is list * 10 + i, so list 1 starts at 10 and the tables of different lists stay
        // distinct for up to ten per list.
        auto e = lib.add(list, prefix + " " + std::to_string(i + 1) + ".wav", wavOf(1, float(list * 10 + i)));
        ASSERT_TRUE(e) << e.error().message;
    }
}

void pickedFiles(const fs::path& dir) {
    fs::create_directories(dir);
    soxWav(dir / "one.wav", 1, 16, "signed-integer", 2048);
    writeText(dir / "two.wav", "not a wav at all");
    // A frame is 2048 samples, so this is two whole frames and 10 samples of a third.
    soxWav(dir / "three.WAV", 2, 24, "signed-integer", 4096 + 10);
    writeText(dir / "notes.txt", "a text file");
}

std::vector<std::uint8_t> wavOf(int frames, float seed) { return zb::writeWav(tableOf(frames, seed)); }

fs::path pluginWith(const fs::path& root, int n) {
    fs::path plugin = makePluginFolder(root);
    // Declared before the library, so the folder is removed only after the library using it is
    // gone.
    TempDir src;
    auto lib = zb::openLibrary(src.path());
    for (int i = 0; i < n; ++i) {
        // Ten go to a list: i = 9 is "wave 10", last in list 0, and i = 10 is "wave 11", first in
        // list 1.
        auto e = lib->add(i / 10, "wave " + std::to_string(i + 1) + ".wav", wavOf(2, float(i)));
        EXPECT_TRUE(e) << e.error().message;
    }
    zb::folderTarget t(plugin.string());
    auto written = zb::writeAll(*lib, t, [](const std::string&) {}, [](double) {}, 0);
    EXPECT_TRUE(written) << written.error().message;
    return plugin;
}

std::vector<std::vector<std::string>> names(const zb::json& lib) {
    std::vector<std::vector<std::string>> out;
    for (const auto& l : lib.at("lists")) {
        out.emplace_back();
        for (const auto& r : l) out.back().push_back(r.at("name").get<std::string>());
    }
    return out;
}

}  // namespace zbtest
