// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The records that cross from the service to the page, and their JSON. Each
// record's keys and their order live in its one toJson; a record left at
// its default values encodes as the zero record (null lists, empty texts).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge.h"
#include "library/sets.h"
#include "mpc/connection.h"

namespace zb {

struct row {
    std::string ID;
    std::string Name;
    int Frames = 0;
    std::string Note;
    // Its table file is gone from this computer: nothing to show or play.
    bool Missing = false;
};

// What the page builds on, from the constants that decide it, so the page
// copies none of them: the lists and their size, the longest name, a
// frame's samples and the most frames, the most of one dropped file
// (bytes), and the plugin folder's name.
struct pageLimits {
    int Lists = 0;
    int ListSize = 0;
    int NameMax = 0;
    int Frame = 0;
    int MaxFrames = 0;
    std::uint64_t DropLimit = 0;
    std::string PluginFolder;
    // The frame sizes Add may be asked to read files in.
    int FrameSizeMin = 0;
    int FrameSizeMax = 0;
};

struct libView {
    std::array<std::optional<std::vector<row>>, 3> Lists;  // none: null
    std::string USB;
    std::string Host;
    int Max = 0;
    bool Dirty = false;
    std::optional<connection> Conn;
    // The library's change count when the view was taken.
    std::int64_t Version = 0;
    // In every view the service makes; none (the zero record): no "limits" key.
    std::optional<pageLimits> Limits;
};

struct connResult {
    bool NotFound = false;
    bool NoBorva = false;
    std::string Drive;
    int Found = 0;
    std::string Installed;
    // What the MPC's last run left that the user must know, as a sentence.
    std::string Note;
    // The set that now holds the lists' unwritten changes, or empty.
    std::string Kept;
    libView Lib;
};

struct addResult {
    std::vector<std::string> Added;   // empty: null
    std::vector<std::string> Errors;  // empty: null
    libView Lib;
};

struct updateInfo {
    std::string Have;
    std::string Latest;
    int Gen = 0;
    bool USB = false;
};

// Never the password.
json toJson(const connection& c);
json toJson(const row& r);
json toJson(const pageLimits& l);
json toJson(const libView& v);
json toJson(const connResult& r);
json toJson(const addResult& r);
json toJson(const std::optional<updateInfo>& u);
// A set as the page lists it: {"name", "saved" (seconds since 1970),
// "count", "problem"}.
json toJson(const setInfo& s);

// The payload of the "write" and "install" events.
json progressEvent(double progress, const std::string& line);

// The same value with every text made valid UTF-8 (bad bytes become
// U+FFFD), so the shell can always encode it; file names need not be UTF-8.
json validText(json v);

}  // namespace zb
