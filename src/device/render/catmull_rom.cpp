#include "device/render/catmull_rom.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace zb {

double catmullRom(double d) {
    d = std::abs(d);
    if (d < 1) return (1.5 * d - 2.5) * d * d + 1;
    if (d < 2) return ((-0.5 * d + 2.5) * d - 4) * d + 2;
    return 0;
}

axisTaps::axisTaps(int srcLen, int dstLen) {
    const double scale = double(srcLen) / dstLen;
    double half = 2, argScale = 1;
    if (scale > 1) {
        half *= scale;
        argScale = 1 / scale;
    }
    struct span {
        int lo;
        std::vector<double> w;
    };
    std::vector<span> spans(dstLen);
    for (int x = 0; x < dstLen; x++) {
        const double centre = (x + 0.5) * scale - 0.5;
        int lo = std::max(0, int(std::floor(centre - half)));
        int hi = std::min(srcLen, int(std::ceil(centre + half)));
        std::vector<double> w;
        for (int i = lo; i < hi; i++) w.push_back(catmullRom((i - centre) * argScale));
        // Trim the zero weights at both ends so the fixed tap count stays small.
        while (!w.empty() && w.back() == 0) w.pop_back();
        std::size_t lead = 0;
        while (lead < w.size() && w[lead] == 0) lead++;
        w.erase(w.begin(), w.begin() + lead);
        lo += int(lead);
        double sum = 0;
        for (double v : w) sum += v;
        if (sum != 0)
            for (double& v : w) v /= sum;
        taps = std::max(taps, int(w.size()));
        spans[x] = {lo, std::move(w)};
    }
    first.resize(dstLen);
    weights.assign(std::size_t(dstLen) * taps, 0.0f);
    for (int x = 0; x < dstLen; x++) {
        // Keep every window inside the input; the weights move with it.
        int lo = std::clamp(spans[x].lo, 0, std::max(0, srcLen - taps));
        int shift = spans[x].lo - lo;
        first[x] = lo;
        for (std::size_t k = 0; k < spans[x].w.size(); k++)
            weights[std::size_t(x) * taps + shift + k] = float(spans[x].w[k]);
    }
}

std::pair<int, int> axisTaps::outputsReading(int from, int to) const {
    int lo = int(first.size()), hi = 0;
    for (int x = 0; x < int(first.size()); x++) {
        for (int k = 0; k < taps; k++) {
            int i = first[x] + k;
            if (i >= from && i < to && weights[std::size_t(x) * taps + k] != 0) {
                lo = std::min(lo, x);
                hi = std::max(hi, x + 1);
                break;
            }
        }
    }
    if (lo >= hi) return {0, 0};
    return {lo, hi};
}

reducer::reducer(int srcW, int srcH, int dstW, int dstH)
    : srcW_(srcW), srcH_(srcH), dstW_(dstW), dstH_(dstH), cols_(srcW, dstW), rows_(srcH, dstH) {}

namespace {

// Pixel bytes of a cairo ARGB32 word as stored: B, G, R, A on little-endian.
constexpr bool little = std::endian::native == std::endian::little;

inline void loadPixel(const std::uint8_t* p, float out[4]) {
    if constexpr (little) {
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = p[3];
    } else {
        out[0] = p[1];
        out[1] = p[2];
        out[2] = p[3];
        out[3] = p[0];
    }
}

}  // namespace

void reducer::horizontal(const std::uint8_t* src, int stride, int y0, int y1, int c0, int c1, float* mid) const {
    if (c1 <= c0) return;
    const int taps = cols_.taps;
    // The input columns those outputs read, converted to floats R G B A per
    // row so the tap loop is plain arithmetic; padded for a canvas narrower
    // than the taps, whose extra weights are zero.
    const int from = cols_.first[c0];
    const int to = std::min(srcW_, cols_.first[c1 - 1] + taps);
    std::vector<float> row(std::size_t(std::max(srcW_, taps)) * 4, 0.0f);
    for (int y = y0; y < y1; y++) {
        const std::uint8_t* s = src + std::size_t(y) * stride;
        for (int x = from; x < to; x++) loadPixel(s + 4 * x, &row[4 * std::size_t(x)]);
        float* out = mid + std::size_t(y) * dstW_ * 4;
        for (int x = c0; x < c1; x++) {
            const float* w = &cols_.weights[std::size_t(x) * taps];
            const float* in = &row[std::size_t(cols_.first[x]) * 4];
            float acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < taps; k++)
                for (int c = 0; c < 4; c++) acc[c] += w[k] * in[4 * k + c];
            for (int c = 0; c < 4; c++) out[4 * x + c] = acc[c];
        }
    }
}

void reducer::vertical(const float* mid, int r0, int r1, std::uint8_t* dst, int dstStride) const {
    const int taps = rows_.taps;
    const std::size_t n = std::size_t(dstW_) * 4;
    std::vector<float> acc(n);
    for (int r = r0; r < r1; r++) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = &rows_.weights[std::size_t(r) * taps];
        for (int k = 0; k < taps; k++) {
            if (w[k] == 0) continue;
            const float* in = mid + std::size_t(rows_.first[r] + k) * n;
            const float wk = w[k];
            for (std::size_t i = 0; i < n; i++) acc[i] += wk * in[i];
        }
        std::uint8_t* out = dst + std::size_t(r) * dstStride;
        for (int x = 0; x < dstW_; x++) {
            const float* p = &acc[4 * std::size_t(x)];
            float a = std::clamp(p[3] + 0.5f, 0.0f, 255.0f);
            std::uint8_t a8 = std::uint8_t(a);
            for (int c = 0; c < 3; c++) {
                // The cubic overshoots; premultiplied colour may not pass its alpha.
                float v = std::clamp(p[c] + 0.5f, 0.0f, float(a8));
                out[4 * x + c] = std::uint8_t(v);
            }
            out[4 * x + 3] = a8;
        }
    }
}

std::vector<std::uint8_t> reducer::reduce(const std::uint8_t* src, int stride) const {
    std::vector<float> mid(std::size_t(srcH_) * dstW_ * 4);
    horizontal(src, stride, 0, srcH_, mid.data());
    std::vector<std::uint8_t> out(std::size_t(dstW_) * dstH_ * 4);
    vertical(mid.data(), 0, dstH_, out.data(), dstW_ * 4);
    return out;
}

}  // namespace zb
