// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/zip_local.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/quote.h"

namespace zb {

namespace {

// Checks that walking a zip from its first byte gives the entries its directory at the end lists.
// centralDirectory() finds the end record, follows the zip64 records if needed and collects the
// listed entries; agreeingEntries() then moves pos from local header to local header, comparing
// each with its listing. pos must equal the listed offset before every entry and the directory's
// start after the last, so a gap or an overlap is refused. All bytes come through reader, which
// turns a short read into an error. The packed data itself is skipped, not unpacked.
constexpr std::uint32_t localSig = 0x04034b50, centralSig = 0x02014b50, endSig = 0x06054b50;
constexpr std::uint32_t end64Sig = 0x06064b50, locator64Sig = 0x07064b50, descriptorSig = 0x08074b50;
constexpr std::uint64_t maxEntries = 1 << 20;

// Little-endian, n up to 8: the bytes 50 4B 03 04 give 0x04034b50, which is localSig. The caller
// makes sure that n bytes are there.
std::uint64_t le(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct central {
    zipListed e;
    std::uint64_t offset = 0;
    std::uint16_t flags = 0, method = 0;
    std::uint32_t crc = 0;
};

Error damaged(const std::string& why) { return Error{"the zip is damaged or made to mislead (" + why + ")"}; }

// Keeps a reference to the callback, which must outlive the reader.
class reader {
public:
    reader(std::uint64_t size, const readAtFn& f) : size_(size), f_(f) {}
    std::uint64_t size() const { return size_; }
    // Exactly n bytes at off, or an error.
    Result<std::vector<std::uint8_t>> at(std::uint64_t off, std::size_t n) const {
        // Written as a subtraction because off + n could wrap around with an offset taken from the
        // zip.
        if (off > size_ || n > size_ - off) return fail(damaged("it ends early"));
        std::vector<std::uint8_t> b(n);
        auto got = f_(off, b);
        if (!got) return fail(got.error());
        if (*got != n) return fail(damaged("it ends early"));
        return b;
    }

private:
    std::uint64_t size_;
    const readAtFn& f_;
};

// Replaces the 32-bit placeholders of a zip64 entry from its extra field.
void zip64Sizes(std::span<const std::uint8_t> extra, std::uint64_t& size, std::uint64_t& packed,
                std::uint64_t* offset) {
    for (std::size_t i = 0; i + 4 <= extra.size();) {
        auto id = le(&extra[i], 2);
        auto len = static_cast<std::size_t>(le(&extra[i + 2], 2));
        if (i + 4 + len > extra.size()) return;
        if (id == 1) {
            std::size_t k = i + 4;
            // Only fields holding the placeholder have a value here, in the order size, packed,
            // offset. If just the offset is 0xFFFFFFFF, the first 8 bytes are the offset, so k
            // moves on only when a value is taken.
            auto take = [&](std::uint64_t& v) {
                if (v == 0xFFFFFFFF && k + 8 <= i + 4 + len) {
                    v = le(&extra[k], 8);
                    k += 8;
                }
            };
            take(size);
            take(packed);
            if (offset) take(*offset);
            return;
        }
        i += 4 + len;
    }
}

// The last element of the result isn't an entry: it carries the directory's offset, and the caller
// must take it off.
Result<std::vector<central>> centralDirectory(const reader& r) {
    // The end record lies in the last 64 KiB + 22 bytes; the last one found wins.
    std::uint64_t tail = std::min<std::uint64_t>(r.size(), 65535 + 22);
    auto buf = r.at(r.size() - tail, static_cast<std::size_t>(tail));
    if (!buf) return fail(buf.error());
    std::size_t endAt = std::string::npos;
    // Goes backwards from the last place where 22 bytes, the smallest end record, still fit. A
    // shorter buffer starts at 0 and isn't searched.
    for (std::size_t i = buf->size() >= 22 ? buf->size() - 22 + 1 : 0; i-- > 0;)
        if (le(&(*buf)[i], 4) == endSig) {
            endAt = i;
            break;
        }
    if (endAt == std::string::npos) return fail(damaged("no end record"));
    const std::uint8_t* e = &(*buf)[endAt];
    std::uint64_t count = le(e + 10, 2), cdSize = le(e + 12, 4), cdOffset = le(e + 16, 4);
    std::uint64_t endPos = r.size() - tail + endAt;
    // One placeholder is enough to take all three values from the zip64 end record, which the
    // 20-byte locator right before the end record points to.
    if (count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) {
        if (endPos < 20) return fail(damaged("no zip64 locator"));
        auto loc = r.at(endPos - 20, 20);
        if (!loc) return fail(loc.error());
        if (le(loc->data(), 4) != locator64Sig) return fail(damaged("no zip64 locator"));
        auto end64 = r.at(le(loc->data() + 8, 8), 56);
        if (!end64) return fail(end64.error());
        if (le(end64->data(), 4) != end64Sig) return fail(damaged("no zip64 end record"));
        count = le(end64->data() + 32, 8);
        cdSize = le(end64->data() + 40, 8);
        cdOffset = le(end64->data() + 48, 8);
    }
    // Bounds the loop and its memory at 1048576 entries.
    if (count > maxEntries) return fail(damaged("too many entries"));
    auto cd = r.at(cdOffset, static_cast<std::size_t>(std::min<std::uint64_t>(cdSize, r.size())));
    if (!cd) return fail(cd.error());
    std::vector<central> out;
    std::size_t p = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        if (p + 46 > cd->size() || le(&(*cd)[p], 4) != centralSig) return fail(damaged("a broken central directory"));
        const std::uint8_t* h = &(*cd)[p];
        std::size_t nameLen = le(h + 28, 2), extraLen = le(h + 30, 2), commentLen = le(h + 32, 2);
        // The three lengths come from the zip, so the whole record is checked before its name and
        // extra field are read.
        if (p + 46 + nameLen + extraLen + commentLen > cd->size()) return fail(damaged("a broken central directory"));
        central c;
        c.flags = static_cast<std::uint16_t>(le(h + 8, 2));
        c.method = static_cast<std::uint16_t>(le(h + 10, 2));
        c.crc = static_cast<std::uint32_t>(le(h + 16, 4));
        c.e.packed = le(h + 20, 4);
        c.e.size = le(h + 24, 4);
        c.offset = le(h + 42, 4);
        c.e.name.assign(reinterpret_cast<const char*>(h + 46), nameLen);
        zip64Sizes(std::span(h + 46 + nameLen, extraLen), c.e.size, c.e.packed, &c.offset);
        out.push_back(std::move(c));
        p += 46 + nameLen + extraLen + commentLen;
    }
    // Where the local headers must end.
    out.push_back(central{{}, cdOffset, 0, 0, 0});
    return out;
}

}  // namespace

Result<std::vector<zipListed>> agreeingEntries(std::uint64_t size, const readAtFn& readAt) {
    reader r(size, readAt);
    auto cd = centralDirectory(r);
    if (!cd) return fail(cd.error());
    const std::uint64_t cdOffset = cd->back().offset;
    cd->pop_back();

    std::vector<zipListed> out;
    // The first byte not yet accounted for. It starts at 0, so data put before the first entry is
    // refused as well.
    std::uint64_t pos = 0;
    for (const auto& c : *cd) {
        const std::string at = zb::quoted(c.e.name);
        if (pos != c.offset) return fail(damaged("something unlisted lies before " + at));
        auto h = r.at(pos, 30);
        if (!h) return fail(h.error());
        if (le(h->data(), 4) != localSig) return fail(damaged("no local header for " + at));
        std::uint16_t flags = static_cast<std::uint16_t>(le(h->data() + 6, 2));
        std::size_t nameLen = le(h->data() + 26, 2), extraLen = le(h->data() + 28, 2);
        auto tail = r.at(pos + 30, nameLen + extraLen);
        if (!tail) return fail(tail.error());
        std::string name(reinterpret_cast<const char*>(tail->data()), nameLen);
        if (name != c.e.name) return fail(damaged("its local name " + zb::quoted(name) + " differs from " + at));
        if (le(h->data() + 8, 2) != c.method) return fail(damaged("the packing of " + at + " differs"));
        std::uint64_t size = le(h->data() + 22, 4), packed = le(h->data() + 18, 4);
        // A local header has no offset field of its own, hence nullptr.
        zip64Sizes(std::span(tail->data() + nameLen, extraLen), size, packed, nullptr);
        // Bit 3 says that the sizes and checksum come after the data, so the listing is compared
        // with the descriptor below instead of this header.
        const bool deferred = (flags & 8) != 0;
        if (!deferred && (size != c.e.size || packed != c.e.packed || le(h->data() + 14, 4) != c.crc))
            return fail(damaged("the sizes of " + at + " differ"));
        pos += 30 + nameLen + extraLen;
        // Keeps pos within the file, which the subtraction r.size() - pos below relies on.
        if (c.e.packed > r.size() - std::min(pos, r.size())) return fail(damaged(at + " ends past the zip"));
        pos += c.e.packed;
        if (deferred) {
            // The sizes follow the data, with or without a signature, in 32
            // or 64 bits: one of the forms must give the listed ones.
            auto d = r.at(pos, static_cast<std::size_t>(std::min<std::uint64_t>(24, r.size() - pos)));
            if (!d) return fail(d.error());
            std::size_t used = 0;
            // Tries the form with the signature first. The longest form is 4 + 4 + 8 + 8 = 24
            // bytes, hence the size of the read above. A match sets used to 12, 16, 20 or 24; 0
            // means that none fitted.
            for (std::size_t skip : {4u, 0u}) {
                if (skip == 4 && (d->size() < 4 || le(d->data(), 4) != descriptorSig)) continue;
                const std::uint8_t* q = d->data() + skip;
                std::size_t room = d->size() - skip;
                if (room >= 12 && le(q, 4) == c.crc && le(q + 4, 4) == c.e.packed && le(q + 8, 4) == c.e.size)
                    used = skip + 12;
                else if (room >= 20 && le(q, 4) == c.crc && le(q + 4, 8) == c.e.packed && le(q + 12, 8) == c.e.size)
                    used = skip + 20;
                if (used) break;
            }
            if (!used) return fail(damaged("the sizes of " + at + " differ"));
            pos += used;
        }
        out.push_back(c.e);
    }
    // With no entries pos is still 0, and the directory must start there.
    if (pos != cdOffset) return fail(damaged("something unlisted lies after the last entry"));
    return out;
}

}  // namespace zb
