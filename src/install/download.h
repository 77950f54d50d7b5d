#pragma once
#include <filesystem>

#include "common/reporters.h"
#include "common/result.h"
#include "install/http.h"
#include "install/progress.h"
#include "install/release.h"

namespace zb {

// Fetches the release's zip into the folder under its plain name, trying
// the release's file names in order. Reports fractions of the announced
// length, then 1; bytes, when given, hears the bytes so far and the
// announced length after every piece. A partial file is deleted.
Result<std::filesystem::path> download(const release& r, const std::filesystem::path& folder, const progressFn& f,
                                       const httpClient& client = downloadClient(), const byteReporter& bytes = {});

}  // namespace zb
