// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/zip_names.h"

#include "common/slash_path.h"

namespace zb {

// Judges the name after cleanSlashPath() rather than as written; only the backslash is looked for
// beforehand.
std::string safeRest(std::string_view rest) {
    if (rest.find('\\') != std::string_view::npos) return {};
    std::string c = cleanSlashPath(rest);
    if (c.starts_with("/") || c == ".." || c.starts_with("../")) return {};
    return c;
}

}  // namespace zb
