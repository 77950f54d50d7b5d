// SPDX-License-Identifier: GPL-3.0-or-later
// The page's sets: kept, listed, loaded and deleted through the library,
// which holds its folder lock for each.
#include "desktop/app.h"
#include "desktop/on_exit.h"

namespace zb {

json toJson(const setInfo& s) {
    return json{{"name", s.Name}, {"saved", s.Saved}, {"count", s.Count}, {"problem", s.Problem}};
}

Result<std::vector<setInfo>> App::Sets() { return lib_->sets(); }

Result<setInfo> App::SaveSet(const std::string& name) { return lib_->saveSet(name); }

Result<libView> App::LoadSet(const std::string& name, int version) {
    if (auto st = sameVersion(version); !st) return fail(st.error());
    ownChange(true);
    onExit own([this] { ownChange(false); });
    auto loaded = lib_->loadSet(name);
    if (!loaded) return fail(loaded.error());
    return view();
}

Result<std::vector<setInfo>> App::DeleteSet(const std::string& name) {
    if (auto st = lib_->deleteSet(name); !st) return fail(st.error());
    return lib_->sets();
}

}  // namespace zb
