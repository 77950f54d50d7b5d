// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "device/folder_target.h"
#include "device/slot_spec.h"
#include "device/writer.h"
#include "support/plugin_folder.h"
#include "support/test_support.h"

using namespace zbtest;
using json = nlohmann::ordered_json;

namespace {

// FOLDER: the folder looked at.
const char* const notAPlugin =
    "that is not a plugin folder (FOLDER has no plugin.json): pick the folder named \"ZOLT - VST - ZOLT Borva\"";
// Expected when plugin.json names the right plugin but user_slots.json is missing. All these texts
// are compared whole, so a changed word in a message has to be changed here too.
const char* const noSlots = "this ZOLT Borva has no user wavetable slots: install ZOLT Borva 1.4.2 or later first";
// Covers both text that is not JSON, the empty file included, and valid JSON holding a value of
// the wrong type, such as "3" or 3.5 for lists.
const char* const unreadable = "this ZOLT Borva's user_slots.json can't be read";
// The file decodes and its plugin and format match, but a value is missing, too small or too
// large; huge sizes get this message as well.
const char* const incomplete = "this ZOLT Borva's user_slots.json is incomplete";
// The plugin member is compared before the format, so a file naming another plugin with format 1
// gives this and not the message about age.
const char* const notOurs = "this isn't ZOLT Borva's user slots file";
// Also the answer when the format member is missing, not just when it is below 2.
const char* const tooOld = "this ZOLT Borva is too old for this app: install ZOLT Borva 1.4.2 or later";
const char* const tooNew = "this ZOLT Borva is newer than this app: update ZOLT Borva Wavetable Manager";

// Parses the text anew on each call, so a test may change its copy without touching another
// test's.
json defaults() { return json::parse(zb::defaultSpecText); }

// The built-in file with members changed ("picture.w" reaches inside); a
// null value removes the member.
std::string withAll(const std::vector<std::pair<std::string, json>>& changes) {
    // Starts from the complete built-in file, so a case fails only through the members it changes.
    json j = defaults();
    for (const auto& [key, value] : changes) {
        json* at = &j;
        std::string k = key;
        // Only the first dot splits the key: "picture.w" gives the object "picture" and the member
        // "w", while a key without a dot stays at the top level.
        if (auto dot = key.find('.'); dot != std::string::npos) {
            at = &j[key.substr(0, dot)];
            k = key.substr(dot + 1);
        }
        // Null is taken as the order to remove, so this helper can't write a member whose value is
        // null.
        if (value.is_null()) at->erase(k);
        else (*at)[k] = value;
    }
    return j.dump();
}

// Shorthand for one change, which is what most cases need; rules that weigh two members together
// go through withAll.
std::string with(const std::string& key, const json& value) { return withAll({{key, value}}); }

// What readSpec says for a plugin folder holding these files; "-" means the
// file is missing.
std::string readSpecOf(const std::string& pluginJson, const std::string& userSlots) {
    TempDir d;
    fs::path plugin = makePluginFolder(d.path());
    // Written even for "-", whose file is taken away again below; any other text, the empty string
    // included, stays as the file's content.
    writeText(plugin / "Plugin Skins" / "user_slots.json", userSlots);
    // The missing case has to delete the file, since the folder helper may already have put one
    // there.
    if (pluginJson == "-") fs::remove(plugin / "plugin.json");
    else writeText(plugin / "plugin.json", pluginJson);
    if (userSlots == "-") fs::remove(plugin / "Plugin Skins" / "user_slots.json");
    zb::folderTarget t(plugin.string());
    auto s = zb::readSpec(t);
    if (s) return "ok";
    std::string m = s.error().message;
    // The temporary folder's path differs from run to run, so its first occurrence becomes FOLDER
    // and the message can be compared with a fixed text.
    if (auto at = m.find(plugin.string()); at != std::string::npos) m.replace(at, plugin.string().size(), "FOLDER");
    return m;
}

json upperKeys(const json& j) {
    // Ends the recursion: numbers, strings and arrays come back unchanged, so objects inside an
    // array would keep their keys.
    if (!j.is_object()) return j;
    json out = json::object();
    for (const auto& [k, v] : j.items()) {
        std::string u = k;
        // The cast matters because toupper is undefined for negative values, which a plain char
        // may hold for bytes outside ASCII.
        for (auto& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
        // Only the key changes case; the value goes through the same function so that members of
        // nested objects are renamed too.
        out[u] = upperKeys(v);
    }
    return out;
}

}  // namespace

// Pins every value other tests lean on: the cases below change one or two members and count on the
// rest being valid, and several compare against these numbers directly.
TEST(SlotSpec, BuiltInSpecHasTheBuiltInValues) {
    zb::slotSpec s = zb::defaultSpec();
    // The built-in values must pass the same check a plugin's file goes through, or each case
    // expected to give "ok" would fail for a reason of its own.
    EXPECT_TRUE(zb::check(s));
    EXPECT_EQ(s.Format, 2);
    EXPECT_EQ(s.Plugin, "ZOLT Borva");
    EXPECT_EQ(s.Version, 1420);
    EXPECT_EQ(s.Lists, 3);
    EXPECT_EQ(s.Slots, 10);
    EXPECT_EQ(s.NameMax, 15);
    EXPECT_EQ(s.Wav, "../ZOLT Wavetables/U{list}-{slot:02d}.wav");
    EXPECT_EQ(s.Names, "../ZOLT Wavetables/names.txt");
    EXPECT_EQ(s.UserDir, "../ZOLT Wavetables");
    EXPECT_EQ(s.Stamp, "../ZOLT Wavetables/stamp.txt");
    EXPECT_EQ(s.SkinStamp, "Plugin Skins/user_stamp.txt");
    EXPECT_EQ(s.PicturesDir, "../ZOLT Wavetables/Pictures");
    EXPECT_EQ(s.Picture.File, "Plugin Skins/user_wt_U{list}-{slot:02d}.png");
    EXPECT_EQ(s.Picture.Empty, "Plugin Skins/user_wt_empty.png");
    EXPECT_EQ(s.Picture.W, 194);
    EXPECT_EQ(s.Picture.H, 70);
    EXPECT_EQ(s.Picture.Frames, 64);
    EXPECT_EQ(s.Picture.Slices, 32);
    EXPECT_EQ(s.Picture.MeshPoints, 360);
    EXPECT_EQ(s.Picture.Supersample, 4);
    using C = std::vector<std::int64_t>;
    EXPECT_EQ(s.Picture.BG, (C{11, 8, 19, 255}));
    EXPECT_EQ(s.Picture.LineActive, (C{230, 252, 255, 255}));
    EXPECT_EQ(s.Picture.GlowActive, (C{0, 220, 255, 120}));
    EXPECT_EQ(s.Picture.FillActive, (C{26, 65, 71, 255}));
    EXPECT_EQ(s.Picture.LineBG, (C{120, 80, 200, 85}));
    EXPECT_EQ(s.Picture.MeshBG, (C{90, 50, 160, 28}));
    using S = std::vector<std::string>;
    // Order matters here: the first entry is the off picture and the second the on picture, and
    // the list of empty pictures below keeps the same order.
    EXPECT_EQ(s.Button.Files, (S{"Plugin Skins/user_name_U{list}-{slot:02d}_off.png",
                                 "Plugin Skins/user_name_U{list}-{slot:02d}_on.png"}));
    EXPECT_EQ(s.Button.Empty, (S{"Plugin Skins/user_name_empty_off.png", "Plugin Skins/user_name_empty_on.png"}));
    EXPECT_EQ(s.Button.W, 188);
    EXPECT_EQ(s.Button.H, 40);
    EXPECT_EQ(s.Button.Radius, 6);
    EXPECT_EQ(s.Button.FontPx, 15);
    EXPECT_EQ(s.Button.Font, "TitilliumWeb-SemiBold");
    EXPECT_EQ(s.Button.OffFill, "#2a002b");
    EXPECT_EQ(s.Button.OffText, "#feb9ff");
    EXPECT_EQ(s.Button.OnFill, "#8a52e8");
    EXPECT_EQ(s.Button.OnText, "#ffffff");
}

// One row of the table: the texts of the two files and the one answer expected from readSpecOf.
struct readCase {
    const char* what;
    std::string pluginJson;  // "-": missing
    std::string userSlots;   // "-": missing
    std::string want;        // "ok" or the message
};

// The rows fix the order of the rules: plugin.json present, its name, user_slots.json present,
// readable, its plugin, its format, and last the completeness check. A file with format 1 and
// nearly everything else missing is therefore called too old, not incomplete. A plugin.json that
// can't be parsed counts as one with an empty name. The member's key matches in any letter case,
// but its value must match exactly.
TEST(SlotSpec, ReadSpecGivesTheFirstFailingRule) {
    const std::string ok = R"({"name": "ZOLT Borva"})";
    const std::string builtIn = zb::defaultSpecText;
    // Some limits weigh members together. Supersample 16 passes alone and so do 4096 mesh points,
    // yet both at once are incomplete; 256 slices pass at the built-in supersample of 4 but not at
    // 8. Changing a bound can thus move rows that name another member. Colours are judged by how
    // many numbers they hold, not by their range: two are too few, three are enough, and 300 or -1
    // is accepted.
    const std::vector<readCase> cases = {
        {"built-in file", ok, builtIn, "ok"},
        {"no plugin.json, user_slots.json present", "-", builtIn, notAPlugin},
        {"plugin.json not JSON", "{name: ZOLT Borva", builtIn, "that folder is the plugin \"\", not ZOLT Borva"},
        {"plugin.json an array", "[\"ZOLT Borva\"]", builtIn, "that folder is the plugin \"\", not ZOLT Borva"},
        {"name not a string", R"({"name": 7})", builtIn, "that folder is the plugin \"\", not ZOLT Borva"},
        {"another plugin", R"({"name": "ZOLT Dexter"})", builtIn, "that folder is the plugin \"ZOLT Dexter\", not ZOLT Borva"},
        {"name in other case", R"({"name": "zolt borva"})", builtIn, "that folder is the plugin \"zolt borva\", not ZOLT Borva"},
        {"quotes and control characters", R"({"name": "a\"b\\c\n"})", builtIn,
         R"(that folder is the plugin "a\"b\\c\n", not ZOLT Borva)"},
        {"member spelled Name", R"({"Name": "ZOLT Borva"})", builtIn, "ok"},
        {"member spelled NAME, other members", R"({"vendor": "x", "NAME": "ZOLT Borva", "version": "1.4.2"})", builtIn, "ok"},
        {"no user_slots.json", ok, "-", noSlots},
        {"user_slots.json not JSON", ok, "{\"format\": 2,", unreadable},
        {"user_slots.json empty", ok, "", unreadable},
        {"lists a string", ok, with("lists", "3"), unreadable},
        {"lists a fraction", ok, with("lists", 3.5), unreadable},
        {"lists beyond int", ok, with("lists", 4294967296LL), unreadable},
        {"picture an array", ok, with("picture", json::array()), unreadable},
        {"colour of strings", ok, with("picture.bg", json::array({"a", "b", "c"})), unreadable},
        {"files not a list", ok, with("button.files", "a.png"), unreadable},
        {"another plugin before the format", ok, R"({"plugin": "ZOLT Dexter", "format": 1})", notOurs},
        {"plugin missing", ok, with("plugin", nullptr), notOurs},
        {"format 1, the rest missing", ok, R"({"plugin": "ZOLT Borva", "format": 1})", tooOld},
        {"format missing", ok, with("format", nullptr), tooOld},
        {"format 3", ok, with("format", 3), tooNew},
        {"lists 0", ok, with("lists", 0), incomplete},
        {"slots 0", ok, with("slots", 0), incomplete},
        {"picture w 7", ok, with("picture.w", 7), incomplete},
        {"picture h 7", ok, with("picture.h", 7), incomplete},
        {"frames 0", ok, with("picture.frames", 0), incomplete},
        {"slices 1", ok, with("picture.slices", 1), incomplete},
        {"mesh points 7", ok, with("picture.mesh_points", 7), incomplete},
        {"supersample 0", ok, with("picture.supersample", 0), incomplete},
        {"button w 7", ok, with("button.w", 7), incomplete},
        {"button h 7", ok, with("button.h", 7), incomplete},
        {"bg of two numbers", ok, with("picture.bg", json::array({1, 2})), incomplete},
        {"one files entry", ok, with("button.files", json::array({"a.png"})), incomplete},
        {"three empty entries", ok, with("button.empty", json::array({"a", "b", "c"})), incomplete},
        {"user_dir empty", ok, with("user_dir", ""), incomplete},
        {"stamp empty", ok, with("stamp", ""), incomplete},
        {"skin_stamp missing", ok, with("skin_stamp", nullptr), incomplete},
        {"pictures_dir empty", ok, with("pictures_dir", ""), incomplete},
        {"picture object missing", ok, with("picture", nullptr), incomplete},
        // The mended rules: sizes that would exhaust memory or time, and
        // colours the picture can't be drawn with.
        {"supersample 1000", ok, with("picture.supersample", 1000), incomplete},
        {"strip of millions of pixels", ok, with("picture.frames", 100000), incomplete},
        {"huge cell", ok, with("picture.w", 100000), incomplete},
        {"huge canvas", ok, with("picture.h", 4096), incomplete},
        {"a million mesh points", ok, with("picture.mesh_points", 1000000), incomplete},
        {"a million slices", ok, with("picture.slices", 1000000), incomplete},
        {"many slices on a big canvas", ok, withAll({{"picture.supersample", 8}, {"picture.slices", 256}}), incomplete},
        {"many points at a high supersample", ok,
         withAll({{"picture.supersample", 16}, {"picture.mesh_points", 4096}}), incomplete},
        {"huge button", ok, with("button.w", 100000), incomplete},
        {"huge text", ok, with("button.font_px", 2000000000), incomplete},
        {"huge radius", ok, with("button.radius", 2000000000), incomplete},
        {"line_active of two numbers", ok, with("picture.line_active", json::array({1, 2})), incomplete},
        {"glow_active empty", ok, with("picture.glow_active", json::array()), incomplete},
        {"fill_active missing", ok, with("picture.fill_active", nullptr), incomplete},
        {"line_bg of one number", ok, with("picture.line_bg", json::array({1})), incomplete},
        {"mesh_bg missing", ok, with("picture.mesh_bg", nullptr), incomplete},
        // What the check leaves alone.
        {"wav empty", ok, with("wav", ""), "ok"},
        {"names empty", ok, with("names", ""), "ok"},
        {"lists 2", ok, with("lists", 2), "ok"},
        {"colours of three numbers", ok, with("picture.bg", json::array({10, 20, 30})), "ok"},
        {"colour numbers past 255", ok, with("picture.line_bg", json::array({300, -1, 1 << 20, 999})), "ok"},
        {"unreadable colour text", ok, with("button.on_fill", "purple"), "ok"},
        {"radius 0, font and version anything", ok, with("button.font", "Comic"), "ok"},
        {"unknown members", ok, with("extra", json::object({{"x", 1}})), "ok"},
        {"null members", ok, with("version", json()), "ok"},
        // Generous bounds: far above the built-in sizes still passes.
        {"supersample 16", ok, with("picture.supersample", 16), "ok"},
        {"512 frames", ok, with("picture.frames", 512), "ok"},
        {"4096 mesh points", ok, with("picture.mesh_points", 4096), "ok"},
        {"256 slices", ok, with("picture.slices", 256), "ok"},
        {"button 2048 wide", ok, with("button.w", 2048), "ok"},
        {"text 1000 px", ok, with("button.font_px", 1000), "ok"},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message; without it a mismatch would show only the two texts,
        // and many rows share the same one.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readSpecOf(c.pluginJson, c.userSlots), c.want);
    }
}

TEST(SlotSpec, KeysMatchInAnyLetterCase) {
    std::string upper = upperKeys(defaults()).dump();
    // Guards the helper: this key sits inside the picture object, so finding it proves nested keys
    // were renamed. Otherwise the test could pass on lower-case keys and show nothing.
    ASSERT_NE(upper.find("\"MESH_POINTS\""), std::string::npos);
    auto s = zb::decodeSpec(upper);
    ASSERT_TRUE(s);
    auto d = zb::defaultSpec();
    EXPECT_EQ(s->Format, 2);
    EXPECT_EQ(s->Stamp, d.Stamp);
    EXPECT_EQ(s->Picture.MeshPoints, d.Picture.MeshPoints);
    EXPECT_EQ(s->Picture.MeshBG, d.Picture.MeshBG);
    EXPECT_EQ(s->Button.Files, d.Button.Files);
    EXPECT_EQ(s->Button.OnText, d.Button.OnText);
    // The check fails on absent members, so passing it shows that the upper-case keys it depends
    // on were matched.
    EXPECT_TRUE(zb::check(*s));

    // Decoding alone asks for no completeness: this text lacks lists, slots and the button, and
    // still decodes. Refusing such a file is left to the check.
    auto mixed = zb::decodeSpec(R"({"Format": 2, "pLuGiN": "ZOLT Borva", "Picture": {"Supersample": 3}})");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->Format, 2);
    EXPECT_EQ(mixed->Plugin, "ZOLT Borva");
    EXPECT_EQ(mixed->Picture.Supersample, 3);
}

TEST(SlotSpec, PictureAndButtonReplaceTheirFieldsWhole) {
    json j = defaults();
    // Replaces the whole picture object, leaving w as its only member.
    j["picture"] = json::object({{"w", 100}});
    auto s = zb::decodeSpec(j.dump());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Picture.W, 100);
    // Absent members are not filled from the built-in file: the height is 0, not 70, and the
    // colour list is empty. That is how the completeness check can notice them.
    EXPECT_EQ(s->Picture.H, 0);
    EXPECT_TRUE(s->Picture.BG.empty());
    EXPECT_EQ(s->Button.W, 188);
}

// Decoding neither adds a fourth number to a colour of three nor clamps 300 to 255, so code that
// draws with these lists has to cope with both lengths and with numbers out of range.
TEST(SlotSpec, ColourListsKeepTheirNumbers) {
    auto s = zb::decodeSpec(with("picture.bg", json::array({10, 20, 30})));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Picture.BG, (std::vector<std::int64_t>{10, 20, 30}));
    s = zb::decodeSpec(with("picture.bg", json::array({300, 20, 30, 128})));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Picture.BG, (std::vector<std::int64_t>{300, 20, 30, 128}));
}

// With list 3 and slot 4, "{slot}/{slot:02d}/{list}{list}" becomes "4/04/33": repeated
// placeholders are all filled in. The two digits are a minimum, so 123 is not cut. Anything not
// spelled exactly like a known placeholder stays as it is, and of "{{list}}" only the inner part
// is replaced, giving "{3}".
TEST(SlotSpec, SlotPathExpandsEachPlaceholderOnce) {
    struct c {
        std::string pattern;
        int list, slot;
        std::string want;
    };
    for (const auto& k : std::vector<c>{
             {"../ZOLT Wavetables/U{list}-{slot:02d}.wav", 2, 7, "../ZOLT Wavetables/U2-07.wav"},
             {"../ZOLT Wavetables/U{list}-{slot:02d}.wav", 2, 10, "../ZOLT Wavetables/U2-10.wav"},
             {"{slot}", 1, 7, "7"},
             {"{slot}/{slot:02d}/{list}{list}", 3, 4, "4/04/33"},
             {"Plugin Skins/user_wt_empty.png", 1, 1, "Plugin Skins/user_wt_empty.png"},
             {"{slot:2d}{SLOT}{list", 1, 5, "{slot:2d}{SLOT}{list"},
             {"{{list}}", 3, 1, "{3}"},
             {"{slot:02d}", 1, 123, "123"},
             {"", 1, 1, ""},
         }) {
        SCOPED_TRACE(k.pattern);
        EXPECT_EQ(zb::slotPath(k.pattern, k.list, k.slot), k.want);
    }
}

// The path is tidied as text, without looking at the disk: "./a//b/./names.txt" gives
// "a/b/ids.txt" and "a/../names.txt" gives "ids.txt". Leading ".." steps stay, since nothing
// before them can cancel them out. An empty names path still yields a plain "ids.txt".
TEST(SlotSpec, IdsListLiesBesideTheNamesList) {
    struct c {
        std::string names, want;
    };
    for (const auto& k : std::vector<c>{
             {"../ZOLT Wavetables/names.txt", "../ZOLT Wavetables/ids.txt"},
             {"names.txt", "ids.txt"},
             {"a/b/names.txt", "a/b/ids.txt"},
             {"./a//b/./names.txt", "a/b/ids.txt"},
             {"../../x/names.txt", "../../x/ids.txt"},
             {"a/../names.txt", "ids.txt"},
             {"/abs/names.txt", "/abs/ids.txt"},
             {"", "ids.txt"},
         }) {
        SCOPED_TRACE(k.names);
        zb::slotSpec s = zb::defaultSpec();
        // Only this member varies between the rows, so a differing result can come from nothing
        // else in the spec.
        s.Names = k.names;
        EXPECT_EQ(zb::idsPath(s), k.want);
    }
}
