// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/slot_spec.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>
#include <variant>

#include "common/plugin_folder.h"
#include "common/quote.h"
#include "common/slash_path.h"

namespace zb {

// Turns the plugin's JSON description of its user slots into a slotSpec and refuses one the app
// can't work with. readSpec fetches plugin.json and user_slots.json through a target, confirms the
// plugin's name, then hands the text to decodeSpec and the result to check. Decoding judges only
// JSON syntax and value types; format number, required members and size limits are left to check,
// so a spec straight from decodeSpec may still hold zeros or huge sizes. slotPath and idsPath
// build file names from the decoded patterns. The text below goes through the same decoder as a
// plugin's own file.
const char* const defaultSpecText = R"({
  "format": 2,
  "plugin": "ZOLT Borva",
  "version": 1420,
  "lists": 3,
  "slots": 10,
  "name_max": 15,
  "wav": "../ZOLT Wavetables/U{list}-{slot:02d}.wav",
  "names": "../ZOLT Wavetables/names.txt",
  "user_dir": "../ZOLT Wavetables",
  "stamp": "../ZOLT Wavetables/stamp.txt",
  "skin_stamp": "Plugin Skins/user_stamp.txt",
  "pictures_dir": "../ZOLT Wavetables/Pictures",
  "picture": {
    "file": "Plugin Skins/user_wt_U{list}-{slot:02d}.png",
    "empty": "Plugin Skins/user_wt_empty.png",
    "w": 194,
    "h": 70,
    "frames": 64,
    "slices": 32,
    "mesh_points": 360,
    "supersample": 4,
    "bg": [11, 8, 19, 255],
    "line_active": [230, 252, 255, 255],
    "glow_active": [0, 220, 255, 120],
    "fill_active": [26, 65, 71, 255],
    "line_bg": [120, 80, 200, 85],
    "mesh_bg": [90, 50, 160, 28]
  },
  "button": {
    "files": ["Plugin Skins/user_name_U{list}-{slot:02d}_off.png", "Plugin Skins/user_name_U{list}-{slot:02d}_on.png"],
    "empty": ["Plugin Skins/user_name_empty_off.png", "Plugin Skins/user_name_empty_on.png"],
    "w": 188,
    "h": 40,
    "radius": 6,
    "font_px": 15,
    "font": "TitilliumWeb-SemiBold",
    "off_fill": "#2a002b",
    "off_text": "#feb9ff",
    "on_fill": "#8a52e8",
    "on_text": "#ffffff"
  }
}
)";

namespace {

using json = nlohmann::ordered_json;

constexpr const char* unreadable = "this ZOLT Borva's user_slots.json can't be read";
// Also the answer when a size lies outside the limits below, not just when a member is absent.
constexpr const char* incomplete = "this ZOLT Borva's user_slots.json is incomplete";

// Outside input decides how much the renderers allocate and draw, so sizes
// far beyond anything a plugin needs are refused before drawing starts: a
// strip within these limits draws in seconds, not minutes. The built-in
// values are 194 x 70, 64 frames, 32 slices, 360 points, supersample 4 and
// a 188 x 40 button at 15 px.
constexpr long long maxSide = 4096;                 // picture and button sides
constexpr long long maxFrames = 1024;               // cells in a strip
constexpr long long maxSlices = 256;
constexpr long long maxMeshPoints = 4096;
constexpr long long maxSupersample = 16;
// The built-in picture needs (194 x 4) x (70 x 4) = 217,280 of these, against 4,194,304 allowed.
constexpr long long maxCanvas = 4LL << 20;          // supersampled pixels per cell
constexpr long long maxStrip = 8LL << 20;           // pixels in a whole strip
constexpr long long maxCellWork = 256LL << 20;      // cells x supersampled pixels
constexpr long long maxSliceWork = 128LL << 20;     // slices x supersampled pixels
// Built-in values: (32 + 64) x 360 x 4 = 138,240, against 4,194,304 allowed.
constexpr long long maxWaveWork = 4LL << 20;        // (slices + cells) x points x supersample
constexpr long long maxButtonCanvas = 16LL << 20;   // 4W x 4H
constexpr long long maxFontPx = 1000;               // the text shrinks one px per try
constexpr long long maxRadius = 4096;

// Folds ASCII letters only, whatever the locale; bytes of other characters pass unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A JSON null leaves a field as it is, like a missing member.
bool decodeInt(const json& v, int& out) {
    if (v.is_null()) return true;
    // The JSON library keeps integers without a minus sign as unsigned, so they are compared as
    // such first: read as signed, 18446744073709551615 would turn into -1 and pass the range test
    // below.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(INT_MAX)) return false;
        out = static_cast<int>(u);
        return true;
    }
    // Negative integers get past this. A number written with a fraction, such as 4.0, is a float
    // to the library and is refused.
    if (!v.is_number_integer()) return false;
    auto i = v.get<std::int64_t>();
    if (i < INT_MIN || i > INT_MAX) return false;
    out = static_cast<int>(i);
    return true;
}

bool decodeString(const json& v, std::string& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

// Unlike the single values, a null here empties the list. A null element counts as 0, so [11,
// null, 19] gives 11, 0, 19. The list is built aside, so a bad element leaves out as it was.
bool decodeInts(const json& v, std::vector<std::int64_t>& out) {
    if (v.is_null()) {
        out.clear();
        return true;
    }
    if (!v.is_array()) return false;
    std::vector<std::int64_t> got;
    for (const auto& e : v) {
        if (e.is_null()) {
            got.push_back(0);
        } else if (e.is_number_unsigned()) {
            auto u = e.get<std::uint64_t>();
            if (u > std::uint64_t(INT64_MAX)) return false;
            got.push_back(static_cast<std::int64_t>(u));
        } else if (e.is_number_integer()) {
            got.push_back(e.get<std::int64_t>());
        } else {
            return false;
        }
    }
    out = std::move(got);
    return true;
}

bool decodeStrings(const json& v, std::vector<std::string>& out) {
    if (v.is_null()) {
        out.clear();
        return true;
    }
    if (!v.is_array()) return false;
    std::vector<std::string> got;
    for (const auto& e : v) {
        std::string s;
        // A null element leaves s empty and is still added, so the list keeps its length, which
        // check compares with 2 for the button files.
        if (!decodeString(e, s)) return false;
        got.push_back(std::move(s));
    }
    out = std::move(got);
    return true;
}

using slotField = std::variant<int*, std::string*, std::vector<std::int64_t>*, std::vector<std::string>*>;

// Ties a member name to the variable its value goes into. The key must be in lower case, because
// decodeObject lowers the incoming name before comparing; the variable must outlive the decoding.
struct field {
    const char* key;
    slotField to;
};

// The pointer's type picks the decoder at compile time. The last branch takes what is left, the
// list of strings, so a new alternative in slotField needs a branch of its own before it.
bool decodeField(const json& v, const slotField& to) {
    return std::visit(
        [&v](auto* p) {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, int>) return decodeInt(v, *p);
            else if constexpr (std::is_same_v<T, std::string>) return decodeString(v, *p);
            else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) return decodeInts(v, *p);
            else return decodeStrings(v, *p);
        },
        to);
}

// Members match fields whatever their letter case; unknown members are
// ignored; a later member overrides an earlier one of the same field.
template <class Extra>
bool decodeObject(const json& obj, const std::vector<field>& fields, Extra extra) {
    if (obj.is_null()) return true;
    if (!obj.is_object()) return false;
    // The ordered JSON type yields members in file order, which makes the later of "w" and "W"
    // win; a sorted map would decide by spelling instead.
    for (const auto& [key, value] : obj.items()) {
        std::string k = lower(key);
        bool known = false;
        for (const auto& f : fields)
            if (k == f.key) {
                // Stops at the first bad value with earlier members already stored, so callers
                // decode into a local object and drop it on failure.
                if (!decodeField(value, f.to)) return false;
                known = true;
                break;
            }
        // Only names without a field reach extra; its false fails the whole object.
        if (!known && !extra(k, value)) return false;
    }
    return true;
}

bool decodePicture(const json& v, pictureSpec& out) {
    if (v.is_null()) return true;
    pictureSpec p;  // replaces the field as a whole
    std::vector<field> fields = {
        {"file", &p.File},          {"empty", &p.Empty},       {"w", &p.W},
        {"h", &p.H},                {"frames", &p.Frames},     {"slices", &p.Slices},
        {"mesh_points", &p.MeshPoints}, {"supersample", &p.Supersample}, {"bg", &p.BG},
        {"line_active", &p.LineActive}, {"glow_active", &p.GlowActive}, {"fill_active", &p.FillActive},
        {"line_bg", &p.LineBG},     {"mesh_bg", &p.MeshBG},
    };
    if (!decodeObject(v, fields, [](const std::string&, const json&) { return true; })) return false;
    out = std::move(p);
    return true;
}

bool decodeButton(const json& v, buttonSpec& out) {
    if (v.is_null()) return true;
    // Starts from zeros, as for the picture: a second "button" member doesn't inherit sizes or
    // names from the first.
    buttonSpec b;
    std::vector<field> fields = {
        {"files", &b.Files},     {"empty", &b.Empty},       {"w", &b.W},
        {"h", &b.H},             {"radius", &b.Radius},     {"font_px", &b.FontPx},
        {"font", &b.Font},       {"off_fill", &b.OffFill},  {"off_text", &b.OffText},
        {"on_fill", &b.OnFill},  {"on_text", &b.OnText},
    };
    if (!decodeObject(v, fields, [](const std::string&, const json&) { return true; })) return false;
    out = std::move(b);
    return true;
}

bool within(long long v, long long lo, long long hi) { return v >= lo && v <= hi; }

// Tests each number on its own first, then the products that decide memory and time, since values
// that are each in range can still multiply to far too much.
bool sizesBounded(const slotSpec& s) {
    const auto& p = s.Picture;
    const auto& b = s.Button;
    if (!within(p.W, 8, maxSide) || !within(p.H, 8, maxSide) || !within(p.Frames, 1, maxFrames) ||
        !within(p.Slices, 2, maxSlices) || !within(p.MeshPoints, 8, maxMeshPoints) ||
        !within(p.Supersample, 1, maxSupersample))
        return false;
    // The ranges above cap this at (4096 x 16) squared, or 2^32, which overflows a 32-bit int;
    // hence the 1LL factors.
    const long long canvas = (1LL * p.W * p.Supersample) * (1LL * p.H * p.Supersample);
    // The canvas limit comes first and ends the test when exceeded, so the later products start
    // from at most 2^22 and stay far inside 64 bits.
    if (canvas > maxCanvas || 1LL * p.W * p.H * p.Frames > maxStrip || canvas * p.Frames > maxCellWork ||
        canvas * p.Slices > maxSliceWork || (1LL * p.Slices + p.Frames) * p.MeshPoints * p.Supersample > maxWaveWork)
        return false;
    // The built-in button gives 16 x 188 x 40 = 120,320 pixels, against 16,777,216 allowed.
    if (!within(b.W, 8, maxSide) || !within(b.H, 8, maxSide) || 16LL * b.W * b.H > maxButtonCanvas) return false;
    return within(b.FontPx, -maxFontPx, maxFontPx) && within(b.Radius, -maxRadius, maxRadius);
}

// Red, green and blue must be there; alpha may be left out, and extra numbers don't matter.
bool colour(const std::vector<std::int64_t>& c) { return c.size() >= 3; }

}  // namespace

Result<slotSpec> decodeSpec(std::string_view text) {
    // The last argument turns exceptions off: bad syntax comes back as a discarded value instead
    // of being thrown.
    json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) return fail(unreadable);
    slotSpec s;
    std::vector<field> fields = {
        {"format", &s.Format},     {"plugin", &s.Plugin},         {"version", &s.Version},
        {"lists", &s.Lists},       {"slots", &s.Slots},           {"name_max", &s.NameMax},
        {"wav", &s.Wav},           {"names", &s.Names},           {"user_dir", &s.UserDir},
        {"stamp", &s.Stamp},       {"skin_stamp", &s.SkinStamp},  {"pictures_dir", &s.PicturesDir},
    };
    // The nested objects have no place in the field table, so they are decoded here; other unknown
    // names are accepted, which lets a file carry members this app doesn't know.
    bool ok = decodeObject(doc, fields, [&s](const std::string& k, const json& v) {
        if (k == "picture") return decodePicture(v, s.Picture);
        if (k == "button") return decodeButton(v, s.Button);
        return true;
    });
    if (!ok) return fail(unreadable);
    return s;
}

// Decodes the text anew on each call. Should an edit break the text, the result is an empty spec,
// which check refuses for its plugin name.
slotSpec defaultSpec() {
    auto s = decodeSpec(defaultSpecText);
    return s ? *s : slotSpec{};
}

// The order decides what the user is told: a wrong plugin first, then the format, and only for
// format 2 the contents. A file without "format" has 0 and counts as too old.
Status check(const slotSpec& s) {
    if (s.Plugin != "ZOLT Borva") return fail("this isn't ZOLT Borva's user slots file");
    if (s.Format < 2) return fail("this ZOLT Borva is too old for this app: install ZOLT Borva 1.4.2 or later");
    if (s.Format > 2) return fail("this ZOLT Borva is newer than this app: update ZOLT Borva Wavetable Manager");
    const auto& p = s.Picture;
    bool complete = s.Lists >= 1 && s.Slots >= 1 && sizesBounded(s) && colour(p.BG) && colour(p.LineActive) &&
                    colour(p.GlowActive) && colour(p.FillActive) && colour(p.LineBG) && colour(p.MeshBG) &&
                    s.Button.Files.size() == 2 && s.Button.Empty.size() == 2 && !s.UserDir.empty() &&
                    !s.Stamp.empty() && !s.SkinStamp.empty() && !s.PicturesDir.empty();
    if (!complete) return fail(incomplete);
    return {};
}

namespace {

// A read on the MPC that failed for another reason than a missing file (a
// dropped link, a file that never ends) gives that reason: the file may
// well be there. Only cat's own complaint says it is missing: a dropped
// link's text may carry a stale "No such file or directory" too.
bool linkLost(const Error& e) {
    // Works on the message text alone, so it depends on the wording of the read errors. "can't
    // read plugin.json on the MPC: cat: plugin.json: No such file or directory" means missing and
    // gives false; the same start without "cat: " gives true.
    const std::string& m = e.message;
    if (!m.starts_with("can't read ") || m.find(" on the MPC: ") == std::string::npos) return false;
    return m.find("cat: ") == std::string::npos || m.find("No such file or directory") == std::string::npos;
}

}  // namespace

Result<slotSpec> readSpec(target& t) {
    const std::string names[] = {"plugin.json", "Plugin Skins/user_slots.json"};
    auto both = t.readAll(names);
    auto& plugin = both[0];
    if (!plugin && linkLost(plugin.error())) return fail(plugin.error());
    if (!plugin)
        return fail("that is not a plugin folder (" + t.where() + R"( has no plugin.json): pick the folder named ")" +
                    pluginFolderName + "\"");
    std::string name;
    json doc = json::parse(plugin->begin(), plugin->end(), nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) {
        bool typed = true;
        std::string got;
        // Matches "name" in any letter case, the last one winning. One that is neither text nor
        // null voids them all, and the empty name then fails the comparison below.
        for (const auto& [key, value] : doc.items())
            if (lower(key) == "name" && !decodeString(value, got)) typed = false;
        if (typed) name = got;
    }
    if (name != "ZOLT Borva") return fail("that folder is the plugin " + zb::quoted(name) + ", not ZOLT Borva");

    auto& slots = both[1];
    if (!slots && linkLost(slots.error())) return fail(slots.error());
    if (!slots) return fail("this ZOLT Borva has no user wavetable slots: install ZOLT Borva 1.4.2 or later first");
    auto spec = decodeSpec(std::string_view(reinterpret_cast<const char*>(slots->data()), slots->size()));
    // From here on a failure is passed on as it is; only a spec that also passes check reaches the
    // caller.
    if (!spec) return spec;
    if (auto st = check(*spec); !st) return fail(st.error());
    return spec;
}

// Walks the pattern once, so inserted numbers are not scanned again. "U{list}-{slot:02d}" with
// list 2 and slot 7 gives "U2-07".
std::string slotPath(const std::string& pattern, int list, int slot) {
    const std::string listText = std::to_string(list);
    std::string padded = std::to_string(slot);
    // Pads one digit to two: 7 becomes "07", while 10 and 100 stay as they are.
    if (padded.size() < 2 && slot >= 0) padded.insert(0, 2 - padded.size(), '0');
    const std::string slotText = std::to_string(slot);
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        auto here = std::string_view(pattern).substr(i);
        if (here.starts_with("{list}")) {
            out += listText;
            i += 6;
        } else if (here.starts_with("{slot:02d}")) {
            out += padded;
            i += 10;
        } else if (here.starts_with("{slot}")) {
            out += slotText;
            i += 6;
        } else {
            // Anything else is copied byte by byte, including a brace that starts no known
            // placeholder.
            out += pattern[i++];
        }
    }
    return out;
}

// The built-in names path gives "../ZOLT Wavetables/ids.txt".
std::string idsPath(const slotSpec& spec) { return cleanSlashPath(slashDir(spec.Names) + "/ids.txt"); }

}  // namespace zb
