// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <filesystem>

#include "common/reporters.h"
#include "common/result.h"
#include "install/http.h"
#include "install/progress.h"
#include "install/release.h"

namespace zb {

// The most a release zip may hold: a plugin zip is some tens of MB, so a
// server that sends far more is cut off before it fills the disk.
constexpr std::int64_t releaseZipMax = std::int64_t(256) << 20;

// Fetches the release's zip into the folder under its plain name, trying
// the release's file names in order. Reports fractions of the announced
// length, then 1; bytes, when given, hears 0 and the announced length once
// the file's answer comes, then the bytes so far and that length after every
// piece. A partial file is deleted. A zip
// announced or found larger than most bytes fails the download.
Result<std::filesystem::path> download(const release& r, const std::filesystem::path& folder, const progressFn& f,
                                       const httpClient& client = downloadClient(), const byteReporter& bytes = {},
                                       std::int64_t most = releaseZipMax);

}  // namespace zb
