#include "desktop/app.h"
#include "desktop/app_text.h"
#include "device/render/picture.h"
#include "platform/files.h"
#include "wav/wav.h"

namespace zb {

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
