#include "app_fixture.h"

#include "device/folder_target.h"
#include "device/writer.h"
#include "plugin_folder.h"
#include "tables.h"
#include "wav/wav.h"

namespace zbtest {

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

std::vector<std::uint8_t> wavOf(int frames, float seed) { return zb::writeWav(tableOf(frames, seed)); }

fs::path pluginWith(const fs::path& root, int n) {
    fs::path plugin = makePluginFolder(root);
    TempDir src;
    auto lib = zb::openLibrary(src.path());
    for (int i = 0; i < n; ++i) {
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
