// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/render/catmull_rom.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zb {

// Resizes a premultiplied cairo image with a cubic filter, one axis at a time. For each axis a
// table says which input pixels an output reads and with what weights. The horizontal pass turns
// source rows into float rows of the output's width; the vertical pass then mixes those rows,
// rounds, and writes the channels in RGBA order. Both passes work on ranges of rows and columns,
// and the horizontal one must have filled whatever the vertical one reads.
double catmullRom(double d) {
    d = std::abs(d);
    // The weight is 1 at distance 0 and 0 at 1, and dips below zero between 1 and 2, for example
    // -0.0625 at 1.5. These negative weights are why the vertical pass has to clamp its results.
    if (d < 1) return (1.5 * d - 2.5) * d * d + 1;
    if (d < 2) return ((-0.5 * d + 2.5) * d - 4) * d + 2;
    return 0;
}

// Builds the windows in two rounds: the first finds each output's own span of weights, the second
// stores them all with the same tap count, so the weights of output x start at x * taps in one
// flat array.
axisTaps::axisTaps(int srcLen, int dstLen) {
    const double scale = double(srcLen) / dstLen;
    double half = 2, argScale = 1;
    // When shrinking, the filter is stretched over the input so that no pixel is skipped: at a
    // scale of 4 it reaches 8 pixels to each side and distances are multiplied by 0.25. When
    // enlarging it keeps its reach of 2.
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
        // Pixel centres are matched, not corners: at a scale of 4, output 0 sits at 1.5, the
        // middle of inputs 0 to 3.
        const double centre = (x + 0.5) * scale - 0.5;
        // The bounds are generous and cut to the input. At a scale of 4, output 5 has its centre
        // at 21.5 and tries inputs 13 to 29; input 13 weighs zero and is trimmed, which leaves 16
        // taps.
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
        // Dividing by the sum makes the weights add up to 1, so an even area keeps its value even
        // where the edge cuts the window short.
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
        // Shrinking 40 inputs to 10, the last output uses inputs 30 to 39. With 16 taps its window
        // starts at 24, so its weights are stored from position 6 and those before stay zero.
        int shift = spans[x].lo - lo;
        first[x] = lo;
        for (std::size_t k = 0; k < spans[x].w.size(); k++)
            weights[std::size_t(x) * taps + shift + k] = float(spans[x].w[k]);
    }
}

// The half-open range from the first to the last output that gives weight to an input in [from,
// to); {0, 0} when there is none.
std::pair<int, int> axisTaps::outputsReading(int from, int to) const {
    int lo = int(first.size()), hi = 0;
    for (int x = 0; x < int(first.size()); x++) {
        for (int k = 0; k < taps; k++) {
            int i = first[x] + k;
            // A zero weight only fills up the window and does not count as reading, so it can't
            // widen the range.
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

// Columns and rows get tables of their own, as the two axes may shrink by different amounts.
reducer::reducer(int srcW, int srcH, int dstW, int dstH)
    : srcW_(srcW), srcH_(srcH), dstW_(dstW), dstH_(dstH), cols_(srcW, dstW), rows_(srcH, dstH) {}

namespace {

// The passes keep each pixel's channels in cairo's memory order (B G R A on
// little-endian machines, A R G B on big-endian ones) and only sort them
// out when writing the result.
constexpr bool little = std::endian::native == std::endian::little;
constexpr int chanR = little ? 2 : 1, chanG = little ? 1 : 2, chanB = little ? 0 : 3, chanA = little ? 3 : 0;

#if defined(__GNUC__)
// Four channels in one vector register: one multiply-add per tap.
typedef float f4 __attribute__((vector_size(16)));
typedef std::uint8_t u84 __attribute__((vector_size(4)));

// Pixels [from, to) of a canvas row as float vectors.
inline void loadRow(const std::uint8_t* s, int from, int to, f4* row) {
    // The row is indexed by the input column itself, not from the start of the range, so that the
    // tap offsets apply directly.
    int x = from;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= to; x += 4) {
        // One load takes four pixels of 4 bytes, and the loop's bound keeps it from reading past
        // to. The bytes are widened with zeros to 16 and then 32 bits before becoming floats; the
        // loop below takes the pixels left over.
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
        const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
        row[x] = f4(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
        row[x + 1] = f4(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
        row[x + 2] = f4(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
        row[x + 3] = f4(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
    }
#endif
    for (; x < to; x++) {
        u84 b;
        std::memcpy(&b, s + 4 * x, 4);
        row[x] = __builtin_convertvector(b, f4);
    }
}

// Taps is the count fixed at compile time, or 0 to take it from cols. A fixed count must equal
// cols.taps, since it also sets where each output's weights start.
template <int Taps>
void tapRow(const f4* row, int c0, int c1, float* out, const axisTaps& cols) {
    const int taps = Taps ? Taps : cols.taps;
    for (int x = c0; x < c1; x++) {
        const float* w = &cols.weights[std::size_t(x) * taps];
        const f4* in = &row[std::size_t(cols.first[x])];
        f4 acc = {0, 0, 0, 0};
        for (int k = 0; k < taps; k++) acc += w[k] * in[k];
        // Copied bytewise because out is a plain float buffer, which need not have a vector's
        // alignment.
        std::memcpy(out + 4 * x, &acc, sizeof acc);
    }
}

void horizontalRows(const std::uint8_t* src, int stride, int y0, int y1, int c0, int c1, float* mid, int dstW,
                    int from, int to, int rowLen, const axisTaps& cols) {
    // One row buffer serves all rows: each load overwrites the same columns, and those outside the
    // range stay zero.
    std::vector<f4> row(std::size_t(rowLen), f4{0, 0, 0, 0});
    for (int y = y0; y < y1; y++) {
        loadRow(src + std::size_t(y) * stride, from, to, row.data());
        float* out = mid + std::size_t(y) * dstW * 4;
        // Shrinking by 4, the usual case, has 16 taps: a fixed count unrolls.
        if (cols.taps == 16)
            tapRow<16>(row.data(), c0, c1, out, cols);
        else
            tapRow<0>(row.data(), c0, c1, out, cols);
    }
}
#else
void horizontalRows(const std::uint8_t* src, int stride, int y0, int y1, int c0, int c1, float* mid, int dstW,
                    int from, int to, int rowLen, const axisTaps& cols) {
    const int taps = cols.taps;
    std::vector<float> row(std::size_t(rowLen) * 4, 0.0f);
    for (int y = y0; y < y1; y++) {
        const std::uint8_t* s = src + std::size_t(y) * stride;
        for (int x = 4 * from; x < 4 * to; x++) row[std::size_t(x)] = s[x];
        float* out = mid + std::size_t(y) * dstW * 4;
        for (int x = c0; x < c1; x++) {
            const float* w = &cols.weights[std::size_t(x) * taps];
            const float* in = &row[std::size_t(cols.first[x]) * 4];
            float acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < taps; k++)
                for (int c = 0; c < 4; c++) acc[c] += w[k] * in[4 * k + c];
            for (int c = 0; c < 4; c++) out[4 * x + c] = acc[c];
        }
    }
}
#endif

}  // namespace

void reducer::horizontal(const std::uint8_t* src, int stride, int y0, int y1, int c0, int c1, float* mid) const {
    // An empty range has no last column, and c1 - 1 below would point before c0.
    if (c1 <= c0) return;
    // Only the input columns those outputs read are converted to floats; the
    // row is padded for a canvas narrower than the taps, whose extra
    // weights are zero.
    const int from = cols_.first[c0];
    const int to = std::min(srcW_, cols_.first[c1 - 1] + cols_.taps);
    horizontalRows(src, stride, y0, y1, c0, c1, mid, dstW_, from, to, std::max(srcW_, cols_.taps), cols_);
}

void reducer::vertical(const float* mid, int r0, int r1, int c0, int c1, std::uint8_t* dst,
                       int dstStride) const {
    if (c1 <= c0) return;
    const int taps = rows_.taps;
    const std::size_t n = std::size_t(dstW_) * 4, lo = std::size_t(c0) * 4, len = std::size_t(c1 - c0) * 4;
    // Holds only the columns asked for, so index 0 is the red, green, blue or alpha byte that
    // comes first in memory at column c0.
    std::vector<float> acc(len);
    float* __restrict a = acc.data();
    for (int r = r0; r < r1; r++) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = &rows_.weights[std::size_t(r) * taps];
        for (int k = 0; k < taps; k++) {
            // Windows moved inward at the edges carry zero weights, and each one skipped saves a
            // pass over a whole row.
            if (w[k] == 0) continue;
            const float* __restrict in = mid + std::size_t(rows_.first[r] + k) * n + lo;
            const float wk = w[k];
            for (std::size_t i = 0; i < len; i++) a[i] += wk * in[i];
        }
        std::uint8_t* out = dst + std::size_t(r) * dstStride + lo;
        for (int x = 0; x < c1 - c0; x++) {
            const float* p = &a[4 * std::size_t(x)];
            // Adding 0.5 before the cut to a byte rounds to nearest. Alpha is settled first
            // because it bounds the colours: with alpha 99.7 stored as 100, a colour of 103.2 is
            // stored as 100 too.
            const std::uint8_t a8 = std::uint8_t(std::clamp(p[chanA] + 0.5f, 0.0f, 255.0f));
            // The cubic overshoots; premultiplied colour may not pass its alpha.
            auto colour = [&](int c) { return std::uint8_t(std::clamp(p[c] + 0.5f, 0.0f, float(a8))); };
            out[4 * x] = colour(chanR);
            out[4 * x + 1] = colour(chanG);
            out[4 * x + 2] = colour(chanB);
            out[4 * x + 3] = a8;
        }
    }
}

std::vector<std::uint8_t> reducer::reduce(const std::uint8_t* src, int stride) const {
    // One float row per source row, already at the output's width, four channels a pixel. It has
    // to be filled completely before the vertical pass, whose outputs each mix several of these
    // rows.
    std::vector<float> mid(std::size_t(srcH_) * dstW_ * 4);
    horizontal(src, stride, 0, srcH_, mid.data());
    std::vector<std::uint8_t> out(std::size_t(dstW_) * dstH_ * 4);
    vertical(mid.data(), 0, dstH_, 0, dstW_, out.data(), dstW_ * 4);
    return out;
}

}  // namespace zb
