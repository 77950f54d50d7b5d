// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Releases on the plugin's download page: finding the newest for a Gen,
// the addresses of its files, and the version of an installed plugin.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "device/target.h"
#include "install/http.h"

namespace zb {

struct release {
    std::string Version;  // "%d.%d.%d", no leading zeros
    int Gen = 0;
    std::array<long long, 3> v{};
    std::vector<std::string> files;  // in the order the download tries them
};

// The download page, always ending in one "/": ZOLT_BORVA_WM_DOWNLOAD when
// set and not empty, otherwise the built-in page. Read at every call.
std::string downloadBase();

// The address itself and, when it parses as a URL, the address two folder
// levels up.
std::vector<std::string> linkPages(const std::string& address);

// Every release named in the page's text, in the order of the matches.
std::vector<release> parseLinks(std::string_view page);

// The newest release of the Gen; of equal versions the first found.
std::optional<release> newest(const std::vector<release>& found, int gen);

// Reads every page of linkPages(downloadBase()) and picks the newest.
Result<release> latestRelease(int gen, const httpClient& client = pageClient());

// The base followed by the name escaped as one path segment.
std::string fileURL(const std::string& base, const std::string& name);

struct installed {
    std::string version;
    int gen = 0;  // 0 when the version can't be told
};

// Reads "mpc-plugin.json" through the target; never fails.
installed installedVersion(target& t);

struct parsedVersion {
    std::array<long long, 3> v{};
    bool valid = false;
};

parsedVersion parseVersion(std::string_view text);

// Whether r is newer than the installed version text (false when that
// text is not a version).
bool newer(const release& r, std::string_view installedText);

}  // namespace zb
