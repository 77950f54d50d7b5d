// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/terminal_progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "common/percent.h"

namespace zb {

namespace {

constexpr const char* eraseLine = "\x1b[K";
constexpr int slotsInAll = 30;

// Flushes each time, because the progress line ends without a line feed and could otherwise wait
// in the buffer.
void put(std::streambuf& b, const std::string& s) {
    b.sputn(s.data(), static_cast<std::streamsize>(s.size()));
    b.pubsync();
}

// Units are decimal: 999 gives "999 B" and 12300 gives "12.3 kB".
std::string sizeOf(std::int64_t n) {
    if (n < 1000) return fmt::format("{} B", n);
    if (n < 1000 * 1000) return fmt::format("{:.1f} kB", double(n) / 1e3);
    return fmt::format("{:.1f} MB", double(n) / 1e6);
}

std::string durationText(double seconds) {
    // Rounded up before the unit is chosen, so 0.2 shows as "1 s" and 59.5 becomes 60, shown as "1
    // min 0 s".
    auto s = static_cast<long long>(std::ceil(seconds));
    if (s < 60) return fmt::format("{} s", s);
    if (s < 3600) return fmt::format("{} min {} s", s / 60, s % 60);
    return fmt::format("{} h {} min", s / 3600, s % 3600 / 60);
}

std::string downloadText(std::int64_t got, std::int64_t total, double seconds) {
    // Fields a tab apart, so a narrow terminal drops whole ones.
    std::string text = "downloading";
    if (total > 0)
        text += fmt::format(" {:3}%\t{} of {}", percentOf(double(got) / double(total)), sizeOf(got), sizeOf(total));
    else
        text += "\t" + sizeOf(got);
    // Half a second of data before a rate is worth showing.
    if (seconds >= 0.5 && got > 0) {
        // The average since the start: 9 MB of 20 MB after 4.5 s is 2.0 MB/s, and the other 11 MB
        // take 5.5 s, shown as "6 s left".
        double rate = double(got) / seconds;
        text += "\t" + sizeOf(static_cast<std::int64_t>(rate)) + "/s";
        if (total > got) text += "\t" + durationText(double(total - got) / rate) + " left";
    }
    return text;
}

}  // namespace

progressLine::progressLine(std::streambuf& err, std::function<int()> columns)
    : err_(err), columns_(std::move(columns)) {}

progressLine::~progressLine() { clear(); }

void progressLine::show(const std::string& text) {
    last_ = text;
    draw(text);
}

void progressLine::draw(const std::string& textIn) {
    int columns = columns_ ? columns_() : 0;
    if (columns <= 0) columns = 80;
    // One column short of the edge: a full row would wrap on some terminals.
    std::string text = fittedLine(textIn, static_cast<std::size_t>(std::max(columns - 1, 0)));
    // An unchanged text is not written again.
    if (text == shown_) return;
    if (text.empty()) return hide();
    // The new text overwrites the old from the row's start; the erase then removes what a longer
    // old text left on the right.
    put(err_, "\r" + text + eraseLine);
    shown_ = std::move(text);
}

// Leaves last_ alone so that restore can draw it again; clear empties last_ first, so nothing
// comes back.
void progressLine::hide() {
    if (shown_.empty()) return;
    put(err_, std::string("\r") + eraseLine);
    shown_.clear();
}

void progressLine::clear() {
    last_.clear();
    hide();
}

void progressLine::restore() {
    if (shown_.empty() && !last_.empty()) draw(last_);
}

std::string fittedLine(const std::string& text, std::size_t width) {
    std::vector<std::string> fields(1);
    for (char ch : text) {
        if (ch == '\t')
            fields.emplace_back();
        else
            fields.back() += ch;
    }
    std::string out = fields[0];
    // Stops at the first field that doesn't fit. With fields of 16, 17, 8 and 8 characters and a
    // width of 40, two are kept (16 + 2 + 17 = 35), as the third would need 45.
    for (std::size_t i = 1; i < fields.size() && out.size() + 2 + fields[i].size() <= width; ++i)
        out += "  " + fields[i];
    if (out.size() <= width) return out;
    out.clear();
    for (char ch : fields[0])
        if (ch != ' ' || (!out.empty() && out.back() != ' ')) out += ch;
    if (out.size() <= width) return out;
    // A blank right after the cut ends a whole word before it.
    auto blank = out.rfind(' ', width);
    // The search includes index width itself: "downloading 45%" at width 12 is cut at the blank at
    // 11, leaving "downloading".
    if (blank != std::string::npos && blank > 0) return out.substr(0, blank);
    return out.substr(0, width);
}

std::string byteSizeText(std::int64_t bytes) { return sizeOf(bytes); }

clearingBuf::int_type clearingBuf::overflow(int_type c) {
    // An eof here carries no character, so nothing is written or hidden and success is returned.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    line_.hide();
    lineEnded_ = traits_type::to_char_type(c) == '\n';
    return to_.sputc(traits_type::to_char_type(c));
}

std::streamsize clearingBuf::xsputn(const char* s, std::streamsize n) {
    // With nothing to print the line stays, and s[n - 1] below needs at least one character.
    if (n <= 0) return to_.sputn(s, n);
    line_.hide();
    lineEnded_ = s[n - 1] == '\n';
    return to_.sputn(s, n);
}

int clearingBuf::sync() {
    int r = to_.pubsync();
    // After text without a line feed the line stays hidden, since drawing it would overwrite that
    // text in the same row.
    if (lineEnded_) line_.restore();
    return r;
}

progressReporter percentReporter(progressLine* line, std::string what, std::string after) {
    if (!line) return [](double) {};
    // Holds the plain pointer, so the line must outlive the reporter.
    return [line, what = std::move(what), after = std::move(after)](double f) {
        if (f >= 1.0 && !after.empty())
            line->show(after);
        else
            line->show(stageLine(what, f, 3));
    };
}

progressReporter slotReporter(progressLine* line, std::string what) {
    if (!line) return [](double) {};
    return [line, what = std::move(what)](double f) {
        // Rounds to the nearest slot, so a fraction a hair below 3/30 still gives 3; the clamp
        // keeps it within 0 to 30.
        int n = std::clamp(static_cast<int>(std::lround(f * slotsInAll)), 0, slotsInAll);
        line->show(fmt::format("{} slot {} of {}", what, n, slotsInAll));
    };
}

byteReporter downloadReporter(progressLine* line) {
    if (!line) return [](std::int64_t, std::int64_t) {};
    using clock = std::chrono::steady_clock;
    struct meter {
        clock::time_point start = clock::now();
        clock::time_point drawn;
        bool any = false;
    };
    // Shared, because a std::function may be copied and the copies must use the same times. The
    // clock starts when the reporter is made, not at the first byte.
    auto m = std::make_shared<meter>();
    return [line, m](std::int64_t got, std::int64_t total) {
        auto now = clock::now();
        // The first call and the one where got reaches total are drawn regardless of the time
        // passed.
        if (m->any && now - m->drawn < std::chrono::milliseconds(100) && got != total) return;
        m->any = true;
        m->drawn = now;
        line->show(downloadText(got, total, std::chrono::duration<double>(now - m->start).count()));
    };
}

}  // namespace zb
