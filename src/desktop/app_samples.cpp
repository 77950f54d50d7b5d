// SPDX-License-Identifier: GPL-3.0-or-later
// A table's samples for the page to play: the stored file's frames as they
// are, so what is heard is what the MPC will hold.
#include <bit>
#include <cstring>

#include "desktop/app.h"
#include "desktop/app_text.h"
#include "platform/files.h"
#include "wav/wav.h"

namespace zb {

std::string App::Samples(const std::string& id) {
    if (!isTableID(id)) return "";
    auto bytes = readFile(lib_->tablePath(id));
    if (!bytes) return "";
    auto t = readWav(*bytes);
    if (!t) return "";
    return samplesForPage(*t);
}

std::string samplesForPage(const table& t) {
    Bytes out(t.Frames.size() * frameBytes);
    std::size_t at = 0;
    for (const auto& f : t.Frames)
        for (float v : f) {
            auto bits = std::bit_cast<std::uint32_t>(v);
            if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
            std::memcpy(out.data() + at, &bits, 4);
            at += 4;
        }
    return base64(out);
}

}  // namespace zb
