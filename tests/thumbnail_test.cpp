// SPDX-License-Identifier: GPL-3.0-or-later
// The window's thumbnails are drawn at the size the page shows them,
// whatever picture size, supersampling or mesh the plugin's slot description
// asks for within its limits, so thirty of them cost little memory and time.
#include <gtest/gtest.h>

#include "desktop/app_text.h"
#include "device/slot_spec.h"
#include "support/app_fixture.h"
#include "support/png_image.h"

using namespace zbtest;
using zb::json;

namespace {

class Thumbnails : public AppTest {
protected:
    // The thumbnail of the first wavetable of a plugin folder whose
    // description asks for this picture.
    zb::pngImage thumbnailWith(const json& picture) {
        fs::path plugin = pluginWith(drive("E"), 2);
        auto j = json::parse(zb::defaultSpecText);
        for (const auto& [k, v] : picture.items()) j["picture"][k] = v;
        writeText(plugin / "Plugin Skins" / "user_slots.json", j.dump());
        ok("ConnectUSB", json::array({plugin.string()}));
        std::string id = ok("Library")["lists"][0][0]["id"];
        std::string url = ok("Preview", json::array({id}));
        const std::string head = "data:image/png;base64,";
        EXPECT_TRUE(url.starts_with(head)) << url.substr(0, 40);
        auto png = zb::unbase64(std::string_view(url).substr(std::min(url.size(), head.size())));
        if (!png) {
            ADD_FAILURE() << "not base64";
            return {};
        }
        return decoded(*png);
    }
};

}  // namespace

// Shown in 78 x 28 CSS pixels, drawn for up to three device pixels each: a
// picture larger than 234 x 84 shrinks until it just covers that, and an odd
// shape is held within twice that.
TEST_F(Thumbnails, DrawnAtTheShownSizeWhateverTheDescriptionAsks) {
    struct Case {
        const char* what;
        json picture;
        int w, h;
    };
    const std::vector<Case> cases = {
        {"the plugin's own", json::object(), 194, 70},
        {"4096 x 1024, 4096 mesh points",
         {{"w", 4096}, {"h", 1024}, {"frames", 2}, {"slices", 32}, {"mesh_points", 4096}, {"supersample", 1}},
         336, 84},
        {"128 x 128 supersampled 16 times",
         {{"w", 128}, {"h", 128}, {"frames", 16}, {"slices", 32}, {"mesh_points", 4096}, {"supersample", 16}},
         128, 128},
        {"8 x 4096", {{"w", 8}, {"h", 4096}, {"frames", 2}, {"slices", 32}, {"supersample", 1}}, 8, 168},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto img = thumbnailWith(c.picture);
        EXPECT_EQ(img.width, c.w);
        EXPECT_EQ(img.height, c.h);
    }
}
