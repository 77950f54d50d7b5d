// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reduction of a premultiplied canvas with the Catmull-Rom cubic (support 2,
// widened by the ratio when shrinking), one axis at a time. The weights are
// worked out once per size pair, so one reducer serves every cell of a strip.
#include <cstdint>
#include <utility>
#include <vector>

namespace zb {

// The taps of one axis: for each output index the first input index and a
// fixed number of weights (zero past the real taps), summing to 1.
struct axisTaps {
    int taps = 0;
    std::vector<int> first;
    std::vector<float> weights;  // first.size() * taps

    axisTaps(int srcLen, int dstLen);
    // Output indexes [lo, hi) whose taps read any input in [from, to).
    std::pair<int, int> outputsReading(int from, int to) const;
};

// Catmull-Rom kernel value at distance d.
double catmullRom(double d);

class reducer {
public:
    reducer(int srcW, int srcH, int dstW, int dstH);

    int srcW() const { return srcW_; }
    int srcH() const { return srcH_; }
    int dstW() const { return dstW_; }
    int dstH() const { return dstH_; }

    // Horizontal pass over input rows [y0, y1), output columns [c0, c1):
    // `src` is a cairo ARGB32 surface (premultiplied, native byte order),
    // `mid` holds dstW * 4 floats per input row.
    void horizontal(const std::uint8_t* src, int stride, int y0, int y1, float* mid) const {
        horizontal(src, stride, y0, y1, 0, dstW_, mid);
    }
    void horizontal(const std::uint8_t* src, int stride, int y0, int y1, int c0, int c1, float* mid) const;

    // Vertical pass for output rows [r0, r1), columns [c0, c1), into
    // premultiplied RGBA bytes (dstW * 4 per row, `dst` pointing at output
    // row 0), clamped so that no colour exceeds its alpha.
    void vertical(const float* mid, int r0, int r1, int c0, int c1, std::uint8_t* dst, int dstStride) const;

    // Output rows that read input rows [y0, y1).
    std::pair<int, int> rowsReading(int y0, int y1) const { return rows_.outputsReading(y0, y1); }
    std::pair<int, int> columnsReading(int x0, int x1) const { return cols_.outputsReading(x0, x1); }

    // Both passes over the whole canvas.
    std::vector<std::uint8_t> reduce(const std::uint8_t* src, int stride) const;

private:
    int srcW_, srcH_, dstW_, dstH_;
    axisTaps cols_, rows_;
};

}  // namespace zb
