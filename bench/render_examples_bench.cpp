// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the README's example pictures: a strip excerpt, the preview
// picture and an off/on button pair. Usage: render_examples_bench [folder]
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>

#include "device/render/button.h"
#include "device/render/picture.h"
#include "device/render/png_codec.h"
#include "device/slot_spec.h"
#include "platform/files.h"

namespace {

zb::pictureSpec pictureDefaults() { return zb::defaultSpec().Picture; }

zb::buttonSpec buttonDefaults() { return zb::defaultSpec().Button; }

// A table that sweeps from a sine through a bright, folded wave.
std::vector<zb::frame> sweep(int count) {
    std::vector<zb::frame> frames(static_cast<std::size_t>(count));
    for (int f = 0; f < count; f++) {
        const double drive = 1 + 6.0 * f / (count - 1);
        for (int i = 0; i < zb::frameLen; i++) {
            const double ph = 2 * std::numbers::pi * i / zb::frameLen;
            frames[f][i] = float(std::sin(drive * std::sin(ph) + 0.3 * f / count * std::sin(3 * ph)) * 0.95);
        }
    }
    return frames;
}

bool save(const std::filesystem::path& path, const zb::Bytes& bytes) {
    auto st = zb::replaceFile(path, bytes);
    if (!st) {
        std::fprintf(stderr, "%s\n", st.error().message.c_str());
        return false;
    }
    std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir = argc > 1 ? argv[1] : ".";
    const auto p = pictureDefaults();
    const auto frames = sweep(128);

    // Four cells of the strip, side by side, as a picture of the motion.
    const auto strip = zb::decodePng(zb::renderStrip(p, frames));
    if (!strip) return 1;
    const int pick[] = {0, 21, 42, 63};
    const int w = p.W * 4;
    std::vector<std::uint8_t> sheet(std::size_t(w) * p.H * 3);
    for (int c = 0; c < 4; c++)
        for (int y = 0; y < p.H; y++)
            for (int x = 0; x < p.W; x++) {
                const auto* src = &strip->rgba[(std::size_t(pick[c] * p.H + y) * p.W + x) * 4];
                auto* dst = &sheet[(std::size_t(y) * w + c * p.W + x) * 3];
                dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
            }
    bool ok = save(dir / "strip-cells.png", zb::encodePngRGB(sheet.data(), w, p.H));
    ok = save(dir / "preview.png", zb::renderStripAt(p, frames)) && ok;
    const auto b = buttonDefaults();
    ok = save(dir / "button-off.png", zb::renderButton(b, "Folded Sine", false)) && ok;
    ok = save(dir / "button-on.png", zb::renderButton(b, "Folded Sine", true)) && ok;
    return ok ? 0 : 1;
}
