// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/slash_path.h"

#include <vector>

#include "common/quote.h"

namespace zb {

namespace {

// The views point into p, so its text must outlive them. Empty pieces are dropped, which removes
// doubled, leading and trailing separators.
std::vector<std::string_view> parts(std::string_view p) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        if (j > i) out.push_back(p.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

}  // namespace

std::string cleanSlashPath(std::string_view p) {
    const bool rooted = !p.empty() && p.front() == '/';
    std::vector<std::string_view> kept;
    for (auto part : parts(p)) {
        if (part == ".") continue;
        if (part == "..") {
            // With nothing left to take, a relative path keeps the ".." and a rooted one drops it:
            // "a/../../b" gives "../b", "/../b" gives "/b".
            if (!kept.empty() && kept.back() != "..") kept.pop_back();
            else if (!rooted) kept.push_back(part);
            continue;
        }
        kept.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    return out.empty() ? "." : out;
}

std::string slashDir(std::string_view p) {
    auto i = p.rfind('/');
    // The slash stays in the cut, so "/a" gives "/" and not ".".
    return cleanSlashPath(i == std::string_view::npos ? std::string_view() : p.substr(0, i + 1));
}

Result<std::string> resolveName(std::string_view base, std::string_view name) {
    std::string b = base.empty() ? std::string(".") : std::string(base);
    // A name with a leading "/" still lands under base: "a" and "/x" give "a/x".
    std::string resolved = cleanSlashPath(b + "/" + std::string(name));
    std::string root = cleanSlashPath(b + "/..");

    // Cleaned paths keep ".." only at their start. A root made of ".." parts
    // alone holds every path that climbs no higher; any other root holds the
    // paths that start with its parts and then do not climb.
    auto rp = parts(root == "." ? std::string_view() : std::string_view(root));
    // "." stands for no parts at all; left in, it would count as a part to match.
    auto np = parts(resolved == "." ? std::string_view() : std::string_view(resolved));
    auto climbs = [](const std::vector<std::string_view>& v) {
        std::size_t n = 0;
        while (n < v.size() && v[n] == "..") ++n;
        return n;
    };
    bool inside = (root.front() == '/') == (resolved.front() == '/');
    // For base "." the root is "..": "../x" climbs one and is held, "../../x" climbs two and is
    // refused.
    if (inside && climbs(rp) == rp.size()) {
        inside = climbs(np) <= rp.size();
    } else {
        inside = inside && np.size() >= rp.size();
        // Whole parts are compared, not characters, so root "/m" does not hold "/mpc/x".
        for (std::size_t i = 0; inside && i < rp.size(); ++i) inside = np[i] == rp[i];
        if (inside && np.size() > rp.size() && np[rp.size()] == "..") inside = false;
    }
    if (!inside) return fail(zb::quoted(name) + " leads outside the folder that holds the plugin folder");
    return resolved;
}

}  // namespace zb
