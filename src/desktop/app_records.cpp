// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/app_records.h"

namespace zb {

namespace {

// Turns the service's records into the JSON the page reads. The larger records nest the smaller:
// connResult and addResult carry a libView, which carries rows, a connection and limits. A missing
// list, connection or update becomes null, as does an empty vector of texts, while missing limits
// leave their key out.
json textsOrNull(const std::vector<std::string>& texts) {
    if (texts.empty()) return nullptr;
    return texts;
}

}  // namespace

json toJson(const connection& c) { return json{{"usb", c.USB}, {"folder", c.Folder}, {"host", c.Host}}; }

json toJson(const row& r) {
    return json{{"id", r.ID}, {"name", r.Name}, {"frames", r.Frames}, {"note", r.Note}, {"missing", r.Missing}};
}

json toJson(const pageLimits& l) {
    return json{{"lists", l.Lists},         {"listSize", l.ListSize},   {"nameMax", l.NameMax},
                {"frame", l.Frame},         {"maxFrames", l.MaxFrames}, {"dropLimit", l.DropLimit},
                {"pluginFolder", l.PluginFolder}, {"frameSizeMin", l.FrameSizeMin}, {"frameSizeMax", l.FrameSizeMax}};
}

json toJson(const libView& v) {
    json lists = json::array();
    for (const auto& l : v.Lists) {
        // A missing list still takes its place as null, so later lists keep their index; a list
        // without rows becomes an empty array instead.
        if (!l) {
            lists.push_back(nullptr);
            continue;
        }
        json rows = json::array();
        for (const auto& r : *l) rows.push_back(toJson(r));
        lists.push_back(std::move(rows));
    }
    json out{{"lists", std::move(lists)},
             {"usb", v.USB},
             {"host", v.Host},
             {"nameMax", v.Max},
             {"dirty", v.Dirty},
             {"conn", v.Conn ? toJson(*v.Conn) : json(nullptr)},
             {"version", v.Version}};
    if (v.Limits) out["limits"] = toJson(*v.Limits);
    return out;
}

json toJson(const connResult& r) {
    return json{{"notFound", r.NotFound}, {"noBorva", r.NoBorva},   {"drive", r.Drive},
                {"found", r.Found},       {"installed", r.Installed}, {"note", r.Note},
                {"kept", r.Kept}, {"lib", toJson(r.Lib)}};
}

json toJson(const addResult& r) {
    return json{{"added", textsOrNull(r.Added)}, {"errors", textsOrNull(r.Errors)}, {"lib", toJson(r.Lib)}};
}

json toJson(const std::optional<updateInfo>& u) {
    if (!u) return nullptr;
    return json{{"have", u->Have}, {"latest", u->Latest}, {"gen", u->Gen}, {"usb", u->USB}};
}

json progressEvent(double progress, const std::string& line) { return json{{"progress", progress}, {"line", line}}; }

json validText(json v) {
    // dump throws on text that is not UTF-8, so it is run only as a test and its result dropped. A
    // valid value is returned without being parsed again.
    try {
        (void)v.dump();
        return v;
    } catch (const json::exception&) {
        // The replace handler keeps this dump from throwing on the same bytes, and parsing its
        // text gives the value back repaired.
        return json::parse(v.dump(-1, ' ', false, json::error_handler_t::replace));
    }
}

}  // namespace zb
