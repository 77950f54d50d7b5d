// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/borva_zip.h"

#include <map>
#include <optional>
#include <system_error>

#include "common/gen.h"
#include "common/plugin_folder.h"
#include "common/quote.h"
#include "common/slash_path.h"
#include "install/json_text.h"
#include "install/zip_archive.h"
#include "install/zip_local.h"
#include "install/zip_names.h"
#include "platform/files.h"

namespace zb {

namespace {

// Decides whether a zip can be installed for the chosen Gen and stops at the first check that
// fails. checkBorvaZip compares the zip's two entry lists, then finds the plugin folder, whose
// prefix starts each later lookup. Name, architecture and slots file are checked under that
// prefix, and the result carries the prefix, version and sizes. The list comparison has to come
// first, because everything after it relies on the entry names.
constexpr std::size_t jsonLimit = 1024 * 1024;

// "a/b" gives "b" and a name without a slash comes back whole. "/" is returned as it is, since
// cutting after its slash would leave nothing.
std::string baseName(const std::string& cleaned) {
    std::size_t slash = cleaned.rfind('/');
    if (cleaned == "/") return "/";
    return slash == std::string::npos ? cleaned : cleaned.substr(slash + 1);
}

// Accepts a plugin.json that sits directly in a folder named pluginFolderName, at whatever depth.
// A bare "plugin.json" at the zip's root has 11 characters and is turned down by the length test.
bool isCandidate(const std::string& name) {
    static const std::string tail = "/plugin.json";
    if (name.size() < 12 || !name.ends_with(tail)) return false;
    // The + 1 keeps the folder's slash: "a/plugin.json" has 13 characters, and 13 - 12 + 1 leaves
    // "a/".
    std::string folder = cleanSlashPath(std::string_view(name).substr(0, name.size() - tail.size() + 1));
    return baseName(folder) == pluginFolderName;
}

// Read errors leave the text empty: the checks below then fail plainly.
// A file past the limit is no plugin's description and is refused.
Result<std::string> readJson(const zipArchive& z, const std::map<std::string, std::uint64_t>& byName,
                             const std::string& name) {
    auto it = byName.find(name);
    if (it == byName.end()) return std::string();
    // Asking for one byte past the limit tells a file of exactly 1 MiB from a larger one without
    // reading the rest of it.
    auto text = z.readSome(it->second, jsonLimit + 1);
    if (text && text->size() > jsonLimit)
        return fail("the download's " + zb::quoted(name) + " is larger than 1 MiB: it is not a ZOLT Borva release");
    return text ? *text : std::string();
}

// What this check reads (the central directory, through libzip) must be
// what an unzip that follows the local headers unpacks.
Status sameEntriesEverywhere(const std::filesystem::path& path, const zipArchive& z) {
    auto file = fileReader::open(path);
    if (!file) return fail(file.error());
    auto listed = agreeingEntries(file->size(), [&](std::uint64_t off, std::span<std::uint8_t> into) {
        return file->readAt(off, into);
    });
    if (!listed) return fail(listed.error());
    bool same = listed->size() == z.count();
    // Equal counts keep i inside both lists. Names must match position by position, so the same
    // names in another order are refused too.
    for (std::uint64_t i = 0; same && i < z.count(); ++i) same = (*listed)[i].name == z.entry(i).name;
    if (!same) return fail("the zip is damaged or made to mislead (its file list reads two ways)");
    return {};
}

}  // namespace

Result<borvaZip> checkBorvaZip(const std::filesystem::path& path, int gen) {
    auto z = zipArchive::open(path);
    if (!z) return fail("the downloaded file is not a zip (or it is damaged): try again");
    if (auto st = sameEntriesEverywhere(path, *z); !st) return fail(st.error().message + ": nothing was installed");

    std::map<std::string, std::uint64_t> byName;
    std::optional<std::string> winner;
    for (std::uint64_t i = 0; i < z->count(); ++i) {
        std::string name = z->entry(i).name;
        byName[name] = i;
        // The shortest path wins, so a copy nested in a further folder loses to the outer one; at
        // equal length the first found stays.
        if (isCandidate(name) && (!winner || name.size() < winner->size())) winner = name;
    }
    if (!winner)
        return fail(std::string("the download has no \"") + pluginFolderName + "\" folder: it is not a ZOLT Borva release");
    // Only the file name is cut off, so the prefix keeps its closing slash and names can be
    // appended directly.
    std::string prefix = winner->substr(0, winner->size() - std::string("plugin.json").size());

    auto pluginText = readJson(*z, byName, prefix + "plugin.json");
    if (!pluginText) return fail(pluginText.error());
    std::string name = readPluginName(*pluginText);
    if (name != "ZOLT Borva") return fail("the download is the plugin " + zb::quoted(name) + ", not ZOLT Borva");

    auto versionText = readJson(*z, byName, prefix + "mpc-plugin.json");
    if (!versionText) return fail(versionText.error());
    auto vf = readVersionFile(*versionText);
    std::string want = archOfGen(gen);
    if (vf.arch != want)
        return fail("the download is built for " + zb::quoted(vf.arch) + ", not a Gen " + std::to_string(gen) + " MPC (" +
                    want + ")");

    if (!byName.contains(prefix + "Plugin Skins/user_slots.json"))
        return fail("the downloaded ZOLT Borva has no user wavetable slots (it is older than 1.4.2)");

    borvaZip out;
    out.Path = path;
    out.Prefix = prefix;
    out.Version = vf.version;
    // Needs a second pass, as the prefix is known only once every name has been seen.
    for (std::uint64_t i = 0; i < z->count(); ++i) {
        auto e = z->entry(i);
        if (e.name.starts_with(prefix)) out.Unpacked += static_cast<std::int64_t>(e.size);
    }
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    // A failed size query leaves Size at 0 and doesn't refuse the zip.
    if (!ec) out.Size = static_cast<std::int64_t>(size);
    return out;
}

}  // namespace zb
