// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one JSON type that crosses between the service, the shell and the
// page: nlohmann's ordered kind, so keys keep the order a record gives them.
#include <nlohmann/json.hpp>

namespace zb {

using json = nlohmann::ordered_json;

}  // namespace zb
