// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/app.h"
#include "desktop/app_text.h"
#include "device/render/picture.h"
#include "platform/files.h"
#include "platform/process.h"
#include "wav/wav.h"

#include <atomic>
#include <semaphore>

namespace zb {

namespace {

// The page shows a thumbnail in 78 x 28 CSS pixels; drawn for screens of up
// to three device pixels per CSS pixel, it is never larger than shows.
constexpr int shownW = 78 * 3, shownH = 28 * 3;

// The page asks for thirty at once, each call on a thread of its own: two
// drawn at a time keep the memory of drawing (a few MB each, bounded by the
// shown size) within a budget, whatever the slot description asks.
std::counting_semaphore<> drawing(2);
// Drawings asked for and not yet answered: the last of a batch gives the
// memory of reading and drawing back.
std::atomic<int> drawingsOpen{0};

}  // namespace

std::string App::Preview(const std::string& id) {
    if (!isTableID(id)) return "";
    std::shared_ptr<const slotSpec> drawnWith;
    {
        std::lock_guard lock(mu);
        if (auto it = preview.find(id); it != preview.end()) return it->second;
        drawnWith = spec;
    }
    ++drawingsOpen;
    struct ended {
        ~ended() {
            if (--drawingsOpen == 0) giveBackFreedMemory();
        }
    } endedAfter;
    drawing.acquire();
    struct release {
        ~release() { drawing.release(); }
    } releaseAfter;
    auto bytes = readFile(lib_->tablePath(id));
    if (!bytes) return "";
    auto t = readWav(*bytes);
    if (!t) return "";
    std::string text =
        "data:image/png;base64," + base64(renderThumbnail(drawnWith->Picture, t->Frames, shownW, shownH));
    std::lock_guard lock(mu);
    // A picture of a description replaced meanwhile is answered, not kept.
    if (spec == drawnWith) preview[id] = text;
    return text;
}

}  // namespace zb
