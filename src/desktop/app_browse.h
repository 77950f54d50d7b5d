// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Your sounds": the user's own folder of WAV and .wt files beside the
// lists. The service keeps the chosen folder and the folder shown inside
// it; the page sees names and opaque ids only, never a path. Nothing
// outside the chosen folder is opened (fileReader::openBeneath), and a
// file is read only when the page shows, plays or adds it. `mu` guards the
// fields below it and is never held across I/O.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "device/slot_spec.h"

namespace zb {

// One name in the folder shown: a folder, or a WAV or .wt file.
struct soundItem {
    std::string ID;
    std::string Name;
    bool Folder = false;
};

// A part of the folder shown, in order: folders first, then files, each by
// name. `Listing` names this listing: ids of another are refused.
struct soundsPage {
    bool Chosen = false;                // a folder is chosen
    std::vector<std::string> Folder;    // the chosen folder's name, then each folder in
    std::string Up;                     // the id that goes up; empty at the chosen folder
    std::string Listing;
    int Total = 0;
    int From = 0;
    std::vector<soundItem> Items;
};

// What a file holds, read when it is shown: its frames and picture, or why
// it can't be added (Error, a sentence, and then no picture).
struct soundInfo {
    int Frames = 0;
    std::string Picture;
    std::string Error;
};

json toJson(const soundsPage& p);
json toJson(const soundInfo& i);

// The most names a page of a listing carries.
inline constexpr int soundsPageSize = 200;

// The page's text for an id of a listing that is no longer shown.
inline constexpr const char* soundGone = "That file or folder is no longer listed: look again.";

class soundsBrowser {
public:
    std::mutex mu;
    std::filesystem::path root;          // empty: none chosen
    std::filesystem::path at;            // inside root, names only
    std::uint64_t listing = 0;
    // The names shown: each one's relative path and whether it is a folder.
    std::vector<std::pair<std::filesystem::path, bool>> items;
    bool loaded = false;                 // the remembered folder was looked up
    std::string saved;                   // the settings file's text as last written or read

    // Files read, by path, size and change time, with the slot description
    // they were drawn with; the oldest are forgotten first.
    using key = std::tuple<std::string, std::uint64_t, std::int64_t>;
    std::map<key, std::pair<std::shared_ptr<const slotSpec>, soundInfo>> read;
    std::deque<key> readOrder;
};

}  // namespace zb
