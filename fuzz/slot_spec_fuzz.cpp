// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/slash_path.h"
#include "device/slot_spec.h"

namespace {

// Whatever a plugin folder's description names, a target on this base only
// ever touches paths inside its parent.
void mustStayInside(const std::string& name) {
    auto r = zb::resolveName("/drive/VST2 Plugins/ZOLT - VST - ZOLT Borva", name);
    if (!r) return;
    const std::string& p = *r;
    if (p != "/drive/VST2 Plugins" && p.rfind("/drive/VST2 Plugins/", 0) != 0) __builtin_trap();
    if (p.find("/../") != std::string::npos || p.ends_with("/..") || p.find("//") != std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    mustStayInside(std::string(text));
    auto s = zb::decodeSpec(text);
    if (!s || !zb::check(*s)) return 0;

    // A description that passes may be drawn: its sizes must be ones the
    // renderers can afford.
    const auto& p = s->Picture;
    const long long canvas = 1LL * p.W * p.Supersample * p.H * p.Supersample;
    if (canvas > (4LL << 20) || 1LL * p.W * p.H * p.Frames > (8LL << 20) || canvas * p.Slices > (128LL << 20) || p.BG.size() < 3 ||
        p.MeshBG.size() < 3 || s->Button.Files.size() != 2 || 1LL * s->Button.W * s->Button.H > (1LL << 20))
        __builtin_trap();
    for (int l = 1; l <= 3; ++l)
        for (int k = 1; k <= 10; ++k) {
            mustStayInside(zb::slotPath(s->Wav, l, k));
            mustStayInside(zb::slotPath(p.File, l, k));
            mustStayInside(zb::slotPath(s->Button.Files[1], l, k));
        }
    mustStayInside(s->PicturesDir + "/x.png");
    return 0;
}
