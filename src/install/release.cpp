// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/release.h"

#include <re2/re2.h>

#include <charconv>
#include <cstdlib>
#include <memory>

#include "common/gen.h"
#include "install/json_text.h"
#include "install/libcurl.h"

// The built-in download page comes from the build (cmake/install.cmake).
#ifndef ZB_DOWNLOAD_BASE
#error "ZB_DOWNLOAD_BASE is not set"
#endif

namespace zb {

namespace {

// Only called once libcurl() has loaded.
const libcurlFunctions& api() { return **libcurl(); }

constexpr std::size_t pageLimit = 8 * 1024 * 1024;

// The five groups are the separator, major, minor, patch and Gen, in the order parseLinks()
// receives them. The separator may be empty or a run of "%20", "+" and whitespace. The pattern is
// compiled at the first call and kept.
const RE2& releasePattern() {
    static const RE2 re(R"((?i)ZOLT-Borva-((?:%20|\+|\s)*)(\d+)\.(\d+)\.(\d+)-Gen([12])\.zip)");
    return re;
}

// Decimal digits only, and small enough for a number.
bool readNumber(std::string_view s, long long& out) {
    // from_chars alone would take a leading minus sign, so the digits are checked first. A value
    // too large for long long comes back as an error code.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

std::string fileName(const std::string& version, int gen, bool spaced) {
    return std::string("ZOLT-Borva-") + (spaced ? " " : "") + version + "-Gen" + std::to_string(gen) + ".zip";
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Compares numbers, not text, so 1.10.0 is above 1.9.0. Equal versions give false, which lets
// newest() keep the first of them.
bool greater(const std::array<long long, 3>& a, const std::array<long long, 3>& b) {
    for (int i = 0; i < 3; ++i)
        if (a[i] != b[i]) return a[i] > b[i];
    return false;
}

// unique_ptr skips its deleter for null, so api() is used here only after linkPages() has found
// libcurl loaded.
struct urlFree {
    void operator()(CURLU* u) const { api().curl_url_cleanup(u); }
};

}  // namespace

std::string downloadBase() {
    const char* env = std::getenv("ZOLT_BORVA_WM_DOWNLOAD");
    if (!env || !*env) return ZB_DOWNLOAD_BASE;
    // Slashes at the end are cut down to one: an extra one counts as an empty folder, and "../../"
    // in linkPages() would use up a level on it.
    std::string base = env;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/";
}

// A failure at any step gives just the address itself. For a path "/a/b/c/" the second page is
// "/a/".
std::vector<std::string> linkPages(const std::string& address) {
    if (!libcurl()) return {address};  // the download that follows says why
    std::unique_ptr<CURLU, urlFree> u(api().curl_url());
    if (!u || api().curl_url_set(u.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return {address};
    // RFC 3986 resolution of "../../" against the address.
    if (api().curl_url_set(u.get(), CURLUPART_URL, "../../", 0) != CURLUE_OK) return {address};
    char* up = nullptr;
    if (api().curl_url_get(u.get(), CURLUPART_URL, &up, 0) != CURLUE_OK || !up) return {address};
    // curl_url_get allocates the text, so it is copied before curl_free releases it.
    std::string resolved = up;
    api().curl_free(up);
    return {address, resolved};
}

std::vector<release> parseLinks(std::string_view page) {
    std::vector<release> out;
    re2::StringPiece input(page.data(), page.size());
    re2::StringPiece sep, major, minor, patch, gen;
    // Each match moves input past itself, so a skipped entry isn't seen again. The pieces point
    // into page and are turned into numbers before the function returns.
    while (RE2::FindAndConsume(&input, releasePattern(), &sep, &major, &minor, &patch, &gen)) {
        release r;
        long long g = 0;
        // Digit runs too long for a number can't be a real release.
        if (!readNumber(major, r.v[0]) || !readNumber(minor, r.v[1]) || !readNumber(patch, r.v[2]) ||
            !readNumber(gen, g))
            continue;
        r.Gen = static_cast<int>(g);
        // Rebuilt from the numbers to drop leading zeros: "02.1.0" becomes "2.1.0".
        r.Version = std::to_string(r.v[0]) + "." + std::to_string(r.v[1]) + "." + std::to_string(r.v[2]);
        bool spacedFirst = !sep.empty();
        // The spelling seen in the link goes first, the other one second as a fallback.
        r.files = {fileName(r.Version, r.Gen, spacedFirst), fileName(r.Version, r.Gen, !spacedFirst)};
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<release> newest(const std::vector<release>& found, int gen) {
    std::optional<release> best;
    for (const auto& r : found) {
        if (r.Gen != gen) continue;
        if (!best || greater(r.v, best->v)) best = r;
    }
    return best;
}

// Matches from the pages are pooled before the choice, so a page that fails doesn't matter while
// another names a release of this Gen.
Result<release> latestRelease(int gen, const httpClient& client) {
    // Said as it is: the advice about the connection would mislead.
    if (auto curl = libcurl(); !curl) return fail(curl.error());
    std::string base = downloadBase();
    std::vector<release> found;
    std::optional<Error> transportErr;
    for (const auto& page : linkPages(base)) {
        std::string body;
        httpReader reader{
            [](const httpHead& h) { return h.status == 200; },
            [&body](std::span<const std::uint8_t> chunk) -> Status {
                // The min below keeps body from growing past pageLimit, so this subtraction can't
                // wrap.
                std::size_t room = pageLimit - body.size();
                body.append(reinterpret_cast<const char*>(chunk.data()), std::min(room, chunk.size()));
                // The rest of a page past the limit is not needed.
                if (body.size() >= pageLimit) return fail("page limit reached");
                return {};
            }};
        auto res = get(client, page, reader);
        if (!res) {
            transportErr = res.error();
            continue;
        }
        // Another status counts as a page without links, not as a transport error, so on its own
        // it leads to the last message below.
        if (res->head.status != 200) continue;
        auto links = parseLinks(body);
        found.insert(found.end(), links.begin(), links.end());
    }
    if (auto best = newest(found, gen)) return *best;
    if (transportErr)
        return fail("can't reach the ZOLT Borva download page (" + transportErr->message +
                    "): check this computer's internet connection");
    return fail("no ZOLT Borva download for Gen " + std::to_string(gen) + " was found at " + base);
}

// Escapes byte by byte, "/" included: "a b+c" gives "a%20b%2Bc". The loop variable is unsigned so
// that a byte above 127, such as 0xC3, indexes hex with 12 and 3.
std::string fileURL(const std::string& base, const std::string& name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = base;
    for (unsigned char c : name) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '~' || c == '$' || c == '&' || c == ':' || c == '=' || c == '@';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            // The plus sign too: some servers read it as a space.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

installed installedVersion(target& t) {
    auto bytes = t.read("mpc-plugin.json");
    if (!bytes) return {};
    auto vf = readVersionFile(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    return installed{vf.version, genOfArch(vf.arch)};
}

parsedVersion parseVersion(std::string_view text) {
    text = trim(text);
    parsedVersion out;
    int part = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Tested before out.v[part] is written, as a fourth part would land past the array.
        if (part >= 3) return {};
        if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
            bool neg = piece[0] == '-';
            piece.remove_prefix(1);
            long long n = 0;
            // A sign is accepted as long as the value isn't below zero: "+1" is 1, "-0" is 0, "-1"
            // is refused.
            if (piece.empty() || !readNumber(piece, n) || (neg && n != 0)) return {};
            out.v[part] = n;
        } else if (piece.empty() || !readNumber(piece, out.v[part])) {
            return {};
        }
        ++part;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (part != 3) return {};
    out.valid = true;
    return out;
}

bool newer(const release& r, std::string_view installedText) {
    auto p = parseVersion(installedText);
    if (!p.valid) return false;
    return greater(r.v, p.v);
}

}  // namespace zb
