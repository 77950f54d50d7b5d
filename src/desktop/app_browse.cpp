// SPDX-License-Identifier: GPL-3.0-or-later
// "Your sounds": the folder the user chose, listed for the page by names
// and opaque ids; its files read only when shown, played or added, and
// always through fileReader::openBeneath, so nothing outside it is read.
#include "desktop/app_browse.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <semaphore>

#include "desktop/app.h"
#include "desktop/app_text.h"
#include "desktop/on_exit.h"
#include "device/render/picture.h"
#include "library/entry.h"
#include "platform/files.h"
#include "wav/wav.h"

namespace zb {

namespace fs = std::filesystem;

namespace {

// Where the last folder chosen is remembered, in the library folder.
constexpr const char* settingsName = "your-sounds.json";
// Pictures are drawn as the lists' are: for up to three device pixels per
// CSS pixel of the page's 78 x 28.
constexpr int shownW = 78 * 3, shownH = 28 * 3;
// Files read and kept; a folder scrolled through once stays cheap.
constexpr std::size_t keptReads = 2000;

// Two drawn at once, whatever the page asks, as for the lists' pictures.
std::counting_semaphore<> drawingSounds(2);

// Decides by the last extension alone, compared in lower case: "Kick.WAV" and "pad.v2.wt" pass,
// "notes.txt" and a name without a dot don't. The file's content isn't looked at here; a file that
// only bears the name is listed and gets its error in SoundInfo.
bool soundFile(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot + 1);
    // tolower is undefined for negative values, which a plain char may hold for bytes above 127,
    // hence the step through unsigned char.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "wav" || ext == "wave" || ext == "wt";
}

// By name as a person reads it: letters without case, then bytes.
bool byName(const std::string& a, const std::string& b) {
    auto lower = [](unsigned char c) { return std::tolower(c); };
    bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                             [&](char x, char y) { return lower(x) < lower(y); });
    bool more = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                             [&](char x, char y) { return lower(x) < lower(y); });
    // The byte order settles only names that are equal without case, so "Kick" comes before "kick"
    // and two names tie only when identical. std::sort needs such a consistent order.
    return less || (!more && a < b);
}

// The shift turns bytes into MiB, so the text follows the limit when that changes.
std::string tooLarge() { return fmt::format("too large to import (more than {} MiB)", droppedFileLimit >> 20); }

// The id is the listing's number and the item's place in it: "7:3" is the fourth item of listing
// 7. soundAt takes it apart again, so the two must change together.
std::string idOf(std::uint64_t listing, std::size_t index) { return fmt::format("{}:{}", listing, index); }

// The size is checked before the buffer is made, so a huge file costs no memory. The buffer is
// then cut to the count actually read, which may be less than the size asked for.
Result<Bytes> readAll(const fileReader& r) {
    if (r.size() > droppedFileLimit) return fail(tooLarge());
    Bytes bytes(static_cast<std::size_t>(r.size()));
    auto got = r.readAt(0, bytes);
    if (!got) return fail(got.error());
    bytes.resize(*got);
    return bytes;
}

}  // namespace

json toJson(const soundsPage& p) {
    json items = json::array();
    for (const auto& i : p.Items) items.push_back(json{{"id", i.ID}, {"name", i.Name}, {"folder", i.Folder}});
    return json{{"chosen", p.Chosen}, {"folder", p.Folder}, {"up", p.Up},       {"listing", p.Listing},
                {"total", p.Total},   {"from", p.From},     {"items", std::move(items)}};
}

json toJson(const soundInfo& i) { return json{{"frames", i.Frames}, {"picture", i.Picture}, {"error", i.Error}}; }

// Cuts one page out of the listing held in `sounds`, without touching the disk. With no folder
// chosen the page keeps its defaults, so its Listing is empty too.
soundsPage App::soundsPageOf(int from) {
    // Takes sounds.mu: called with it not held.
    std::lock_guard lock(sounds.mu);
    soundsPage p;
    p.Chosen = !sounds.root.empty();
    if (!p.Chosen) return p;
    // A path that ends in a separator has an empty filename: for "/music/Sounds/" the name is
    // taken from the parent path, "/music/Sounds".
    p.Folder.push_back(sounds.root.filename().empty() ? sounds.root.parent_path().filename().string()
                                                      : sounds.root.filename().string());
    for (const auto& part : sounds.at) p.Folder.push_back(part.string());
    if (!sounds.at.empty()) p.Up = fmt::format("{}:up", sounds.listing);
    p.Listing = std::to_string(sounds.listing);
    p.Total = static_cast<int>(sounds.items.size());
    // A start outside the listing is pulled to its nearest end, so it gives a page and no error.
    // Of 450 items, from 400 gives items 400 to 449, and from 900 gives From 450 and no items.
    // Clamping first also keeps the sum below from overflowing.
    p.From = std::clamp(from, 0, p.Total);
    int to = std::min(p.Total, p.From + soundsPageSize);
    for (int i = p.From; i < to; ++i) {
        const auto& [rel, folder] = sounds.items[static_cast<std::size_t>(i)];
        // The id holds the place in the whole listing, not in this page: the first item of a page
        // from 200 is "7:200".
        p.Items.push_back({idOf(sounds.listing, static_cast<std::size_t>(i)), rel.filename().string(), folder});
    }
    return p;
}

// Reads and sorts the folder into local variables first and replaces the shared state only at the
// end. When the folder can't be read, the former listing and its ids therefore stay good.
Result<soundsPage> App::listSounds(const fs::path& root, const fs::path& at) {
    auto names = listBeneath(root, at);
    if (!names) return fail(sentence(names.error()));
    std::vector<std::pair<fs::path, bool>> items;
    // These point into `names`, which must stay unchanged until the items are built from them.
    std::vector<const folderItem*> shown;
    for (const auto& n : *names) {
        if (n.name.empty() || n.name[0] == '.') continue;
        if (n.folder || soundFile(n.name)) shown.push_back(&n);
    }
    std::sort(shown.begin(), shown.end(), [](const folderItem* a, const folderItem* b) {
        // Where just one of the two is a folder, it goes first; names decide only within the same
        // kind.
        if (a->folder != b->folder) return a->folder;
        return byName(a->name, b->name);
    });
    items.reserve(shown.size());
    for (const auto* n : shown) items.emplace_back(at / n->name, n->folder);
    {
        // The four fields change under one lock, so soundAt can't pair an id with names of another
        // folder. The new number is what makes ids of the former listing refused.
        std::lock_guard lock(sounds.mu);
        sounds.root = root;
        sounds.at = at;
        sounds.items = std::move(items);
        ++sounds.listing;
    }
    rememberSounds(root, at);
    // soundsPageOf locks the same mutex, which isn't recursive, so the block above has to end
    // first.
    return soundsPageOf(0);
}

// Turns an id back into the chosen folder and a path relative to it, or nothing when the id is
// malformed, of another listing or of the wrong kind. `folder` says which kind the caller expects,
// so a file's id can't be opened as a folder, nor a folder's read as a file.
std::optional<std::pair<fs::path, fs::path>> App::soundAt(const std::string& id, bool folder) {
    auto colon = id.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::uint64_t listing = 0;
    std::size_t index = 0;
    auto a = std::from_chars(id.data(), id.data() + colon, listing);
    std::lock_guard lock(sounds.mu);
    // The number must reach right up to the colon: "7x:3" stops at the x and is refused, as is a
    // number too large for 64 bits.
    if (a.ec != std::errc{} || a.ptr != id.data() + colon || listing != sounds.listing || sounds.root.empty())
        return std::nullopt;
    std::string rest = id.substr(colon + 1);
    if (rest == "up") {
        if (!folder || sounds.at.empty()) return std::nullopt;
        // The parent of a single name such as "Drums" is the empty path, which stands for the
        // chosen folder itself. At that folder "up" is refused above, so it can't lead out.
        return std::pair{sounds.root, sounds.at.parent_path()};
    }
    auto b = std::from_chars(rest.data(), rest.data() + rest.size(), index);
    if (b.ec != std::errc{} || b.ptr != rest.data() + rest.size() || index >= sounds.items.size() ||
        sounds.items[index].second != folder)
        return std::nullopt;
    return std::pair{sounds.root, sounds.items[index].first};
}

// The folder shown, for the next start. One that can't be remembered (a
// name that is no UTF-8, a library folder that can't be written) is still
// shown.
void App::rememberSounds(const fs::path& root, const fs::path& at) {
    std::string text;
    try {
        json inside = json::array();
        // Each folder on the way is stored as its own string, so that Sounds can check them one at
        // a time when reading them back.
        for (const auto& part : at) inside.push_back(part.string());
        text = json{{"folder", root.string()}, {"inside", inside}}.dump() + "\n";
    } catch (const json::exception&) {
        return;
    }
    {
        std::lock_guard lock(sounds.mu);
        // Showing the same folder again gives the same text, and the file is left alone.
        if (text == sounds.saved) return;
        sounds.saved = text;
    }
    (void)replaceFile(lib_->dir() / settingsName, text.data(), text.size());
}

soundsPage App::Sounds() {
    fs::path root, at;
    {
        std::lock_guard lock(sounds.mu);
        if (!sounds.loaded) {
            // Set before the file is read, so the lookup happens once even when it fails; later
            // calls use what is in memory.
            sounds.loaded = true;
            if (auto text = readFileUpTo(lib_->dir() / settingsName, 64 << 10)) {
                // With exceptions off, text that is no JSON gives a value that is not an object,
                // and counts as no folder remembered.
                auto j = json::parse(text->begin(), text->end(), nullptr, false);
                if (j.is_object() && j.contains("folder") && j["folder"].is_string()) {
                    sounds.root = fs::path(j["folder"].get<std::string>());
                    sounds.saved = std::string(text->begin(), text->end());
                    // Names only: anything else starts at the chosen folder.
                    if (j.contains("inside") && j["inside"].is_array())
                        for (const auto& part : j["inside"]) {
                            // Anything but a string becomes the empty name, which the next test
                            // turns down. One bad part drops the whole way: "Drums", "..", "Kicks"
                            // starts at the chosen folder.
                            std::string name = part.is_string() ? part.get<std::string>() : "";
                            if (name.empty() || name == "." || name == ".." ||
                                name.find_first_of("/\\") != std::string::npos) {
                                sounds.at.clear();
                                break;
                            }
                            sounds.at /= name;
                        }
                }
            }
        }
        // Copied out because listSounds takes the lock itself.
        root = sounds.root;
        at = sounds.at;
    }
    if (root.empty()) return {};
    // The folder shown may be gone meanwhile: then its top, then none.
    if (auto p = listSounds(root, at)) return *p;
    if (auto p = listSounds(root, {})) return *p;
    // Only the memory is cleared. The settings file still names the folder, so the next start
    // tries it again. An empty root also makes soundAt refuse the ids handed out before.
    std::lock_guard lock(sounds.mu);
    sounds.root.clear();
    sounds.at.clear();
    sounds.items.clear();
    return {};
}

Result<soundsPage> App::ChooseSounds() {
    shellHost* h = host();
    if (!h) return fail("the window is not ready");
    std::string start;
    {
        std::lock_guard lock(sounds.mu);
        if (!sounds.root.empty()) start = (sounds.at.empty() ? sounds.root : sounds.root / sounds.at).string();
    }
    auto folder = h->chooseFolder("Choose a folder of your sounds", start);
    if (!folder) return fail(folder.error());
    // An empty path means no folder was picked: the present listing is sent again from its start,
    // under the same number, so its ids stay good.
    if (folder->empty()) return soundsPageOf(0);
    auto p = listSounds(fs::path(*folder), {});
    if (!p) return p;
    return p;
}

Result<soundsPage> App::OpenSounds(const std::string& id) {
    auto where = soundAt(id, true);
    if (!where) return fail(soundGone);
    return listSounds(where->first, where->second);
}

Result<soundsPage> App::MoreSounds(const std::string& listing, int from) {
    {
        std::lock_guard lock(sounds.mu);
        if (listing != std::to_string(sounds.listing)) return fail(soundGone);
    }
    return soundsPageOf(from);
}

// Problems come back in Error and not as a failed call. Both outcomes are kept, so a file that
// can't be read as a wavetable isn't read again until its size or change time differs.
soundInfo App::SoundInfo(const std::string& id) {
    auto where = soundAt(id, false);
    soundInfo info;
    if (!where) {
        info.Error = soundGone;
        return info;
    }
    fileMark mark;
    auto file = fileReader::openBeneath(where->first, where->second, &mark);
    if (!file) {
        info.Error = sentence(file.error());
        return info;
    }
    soundsBrowser::key k{(where->first / where->second).string(), mark.size, mark.changed};
    // The shared pointer keeps this description alive while the picture is drawn, even if `spec`
    // is replaced meanwhile. The two mutexes are taken one after the other, never nested.
    std::shared_ptr<const slotSpec> drawnWith;
    {
        std::lock_guard lock(mu);
        drawnWith = spec;
    }
    {
        std::lock_guard lock(sounds.mu);
        // A kept picture counts only for the very description it was drawn with; after a change of
        // `spec` the file is read and drawn anew.
        if (auto it = sounds.read.find(k); it != sounds.read.end() && it->second.first == drawnWith)
            return it->second.second;
    }
    if (file->size() > droppedFileLimit) {
        info.Error = sentence(tooLarge());
    } else if (auto t = readWavetableFile(*file); !t) {
        info.Error = sentence(t.error());
    } else {
        info.Frames = static_cast<int>(t->Frames.size());
        // Taken after the file is read, so only drawing waits its turn. onExit gives the place
        // back even if drawing throws.
        drawingSounds.acquire();
        onExit release([] { drawingSounds.release(); });
        info.Picture = "data:image/png;base64," +
                       base64(renderThumbnail(drawnWith->Picture, t->Frames, shownW, shownH));
    }
    std::lock_guard lock(sounds.mu);
    // The key is already there when the description changed or another call read the same file
    // meanwhile. The entry is then replaced without a second place in readOrder, which must hold
    // each key once to match the map.
    if (sounds.read.emplace(k, std::pair{drawnWith, info}).second) sounds.readOrder.push_back(k);
    else sounds.read[k] = {drawnWith, info};
    while (sounds.readOrder.size() > keptReads) {
        sounds.read.erase(sounds.readOrder.front());
        sounds.readOrder.pop_front();
    }
    return info;
}

// Opens and reads the file afresh, since SoundInfo keeps only the frame count and the picture.
Result<std::string> App::SoundSamples(const std::string& id) {
    auto where = soundAt(id, false);
    if (!where) return fail(soundGone);
    auto file = fileReader::openBeneath(where->first, where->second);
    if (!file) return fail(file.error());
    auto t = readWavetableFile(*file);
    if (!t) return fail(t.error());
    return samplesForPage(*t);
}

Result<addResult> App::AddSound(int list, int position, const std::string& id) {
    if (position < 0 || position > slotCount) return fail("no such position");
    auto where = soundAt(id, false);
    if (!where) return fail(soundGone);
    // Begun only once the id has been accepted, and ended by onExit on every way out, after view()
    // has been taken for the result.
    ownChange(true);
    onExit own([this] { ownChange(false); });
    addResult r;
    int placed = 0;
    std::string name = where->second.filename().string();
    auto file = fileReader::openBeneath(where->first, where->second);
    // A file that can't be opened or read goes in as a failed result under its name, so it takes
    // the same route as a good one and the call still returns the library's view.
    importDropped(r, list, position, placed, name, file ? readAll(*file) : Result<Bytes>(fail(file.error())));
    r.Lib = view();
    return r;
}

}  // namespace zb
