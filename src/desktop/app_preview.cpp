#include <openssl/evp.h>

#include <algorithm>

#include "desktop/app.h"
#include "device/render/picture.h"
#include "platform/files.h"
#include "wav/wav.h"

namespace zb {

namespace {

// The id comes from the page and becomes part of a file path.
bool isTableID(const std::string& id) {
    return id.size() == 16 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string base64(const Bytes& b) {
    std::string out(4 * ((b.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(), static_cast<int>(b.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

std::string App::Preview(const std::string& id) {
    if (!isTableID(id)) return "";
    std::shared_ptr<const slotSpec> drawnWith;
    {
        std::lock_guard lock(mu);
        if (auto it = preview.find(id); it != preview.end()) return it->second;
        drawnWith = spec;
    }
    auto bytes = readFile(lib_->tablePath(id));
    if (!bytes) return "";
    auto t = readWav(*bytes);
    if (!t) return "";
    std::string text = "data:image/png;base64," + base64(renderStripAt(drawnWith->Picture, t->Frames));
    std::lock_guard lock(mu);
    // A picture of a description replaced meanwhile is answered, not kept.
    if (spec == drawnWith) preview[id] = text;
    return text;
}

}  // namespace zb
