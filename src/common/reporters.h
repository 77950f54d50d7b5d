// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What long operations are handed by their callers: one for a line of text,
// one for the share done (0 to 1, 1 meaning done).
#include <cstdint>
#include <functional>
#include <string>

namespace zb {

using lineReporter = std::function<void(const std::string&)>;
using progressReporter = std::function<void(double)>;
// Bytes done so far and the expected total (0 or less when not known).
using byteReporter = std::function<void(std::int64_t done, std::int64_t total)>;

}  // namespace zb
