// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/render/png_codec.h"

#include "device/render/drawing_libraries.h"

#include <zlib.h>

#include <csetjmp>
#include <cstring>

namespace zb {

namespace {

// libpng reports errors by jumping back to the encoder's setjmp; no C++
// object with a destructor lives between the two.
[[noreturn]] void pngError(png_structp p, png_const_charp) {
    std::longjmp(*static_cast<std::jmp_buf*>(libpng().png_get_error_ptr(p)), 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngAppend(png_structp p, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(libpng().png_get_io_ptr(p));
    // Capacity was reserved for the worst case, so this never reallocates.
    if (out->capacity() - out->size() < n) libpng().png_error(p, "png larger than its bound");
    out->insert(out->end(), data, data + n);
}

void pngFlush(png_structp) {}

bool encodeInto(Bytes& out, const std::uint8_t* pixels, int width, int height, int colorType, int channels) {
    std::jmp_buf jump;
    png_structp p = libpng().png_create_write_struct(PNG_LIBPNG_VER_STRING, &jump, pngError, pngWarning);
    if (!p) return false;
    png_infop info = libpng().png_create_info_struct(p);
    if (!info) {
        libpng().png_destroy_write_struct(&p, nullptr);
        return false;
    }
    if (setjmp(jump)) {
        libpng().png_destroy_write_struct(&p, &info);
        return false;
    }
    libpng().png_set_write_fn(p, &out, pngAppend, pngFlush);
    libpng().png_set_IHDR(p, info, png_uint_32(width), png_uint_32(height), 8, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Run-length matching after the Paeth filter: within a few per cent of
    // the smallest file for these pictures at a quarter of the time.
    libpng().png_set_compression_strategy(p, Z_RLE);
    libpng().png_set_filter(p, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    libpng().png_write_info(p, info);
    const std::size_t stride = std::size_t(width) * channels;
    for (int y = 0; y < height; y++) libpng().png_write_row(p, pixels + stride * std::size_t(y));
    libpng().png_write_end(p, info);
    libpng().png_destroy_write_struct(&p, &info);
    return true;
}

Bytes encode(const std::uint8_t* pixels, int width, int height, int colorType, int channels) {
    if (!drawingLibrariesReady()) return {};
    Bytes out;
    // Filtered rows stored uncompressed at worst, plus the block and chunk
    // headers (well under 1 %) and the fixed chunks.
    const std::size_t raw = (std::size_t(width) * channels + 1) * std::size_t(height);
    out.reserve(raw + raw / 64 + 65536);
    if (!encodeInto(out, pixels, width, height, colorType, channels)) return {};
    out.shrink_to_fit();
    return out;
}

struct imageGuard {
    png_image* img;
    ~imageGuard() { libpng().png_image_free(img); }
};

}  // namespace

Bytes encodePngRGB(const std::uint8_t* rgb, int width, int height) {
    return encode(rgb, width, height, PNG_COLOR_TYPE_RGB, 3);
}

Bytes encodePngRGBA(const std::uint8_t* rgba, int width, int height) {
    return encode(rgba, width, height, PNG_COLOR_TYPE_RGBA, 4);
}

Result<pngImage> decodePng(const Bytes& file) {
    if (auto ready = drawingLibrariesReady(); !ready) return fail(ready.error());
    // Signature, IHDR length and type, width, height, depth, colour type.
    if (file.size() < 26 || libpng().png_sig_cmp(file.data(), 0, 8) != 0) return fail("not a png file");
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    imageGuard guard{&img};
    if (!libpng().png_image_begin_read_from_memory(&img, file.data(), file.size()))
        return fail(std::string("bad png file: ") + img.message);
    img.format = PNG_FORMAT_RGBA;
    pngImage out;
    out.width = int(img.width);
    out.height = int(img.height);
    out.colorType = file[25];
    out.rgba.resize(PNG_IMAGE_SIZE(img));
    if (!libpng().png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr))
        return fail(std::string("bad png file: ") + img.message);
    return out;
}

}  // namespace zb
