#include "cli/terminal_progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "common/percent.h"

namespace zb {

namespace {

constexpr const char* eraseLine = "\x1b[K";
constexpr int slotsInAll = 30;

void put(std::streambuf& b, const std::string& s) {
    b.sputn(s.data(), static_cast<std::streamsize>(s.size()));
    b.pubsync();
}

std::string sizeText(std::int64_t n) {
    if (n < 1000) return fmt::format("{} B", n);
    if (n < 1000 * 1000) return fmt::format("{:.1f} kB", double(n) / 1e3);
    return fmt::format("{:.1f} MB", double(n) / 1e6);
}

std::string durationText(double seconds) {
    auto s = static_cast<long long>(std::ceil(seconds));
    if (s < 60) return fmt::format("{} s", s);
    if (s < 3600) return fmt::format("{} min {} s", s / 60, s % 60);
    return fmt::format("{} h {} min", s / 3600, s % 3600 / 60);
}

std::string downloadText(std::int64_t got, std::int64_t total, double seconds) {
    std::string text = "downloading";
    if (total > 0)
        text += fmt::format(" {:3}%  {} of {}", percentOf(double(got) / double(total)), sizeText(got), sizeText(total));
    else
        text += "  " + sizeText(got);
    // Half a second of data before a rate is worth showing.
    if (seconds >= 0.5 && got > 0) {
        double rate = double(got) / seconds;
        text += "  " + sizeText(static_cast<std::int64_t>(rate)) + "/s";
        if (total > got) text += "  " + durationText(double(total - got) / rate) + " left";
    }
    return text;
}

}  // namespace

progressLine::progressLine(std::streambuf& err, std::function<int()> columns)
    : err_(err), columns_(std::move(columns)) {}

progressLine::~progressLine() { clear(); }

void progressLine::show(const std::string& textIn) {
    int columns = columns_ ? columns_() : 0;
    if (columns <= 0) columns = 80;
    // One column short of the edge: a full row would wrap on some terminals.
    std::string text = textIn.substr(0, static_cast<std::size_t>(std::max(columns - 1, 0)));
    if (text == shown_) return;
    if (text.empty()) return clear();
    put(err_, "\r" + text + eraseLine);
    shown_ = std::move(text);
}

void progressLine::clear() {
    if (shown_.empty()) return;
    put(err_, std::string("\r") + eraseLine);
    shown_.clear();
}

clearingBuf::int_type clearingBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    line_.clear();
    return to_.sputc(traits_type::to_char_type(c));
}

std::streamsize clearingBuf::xsputn(const char* s, std::streamsize n) {
    if (n > 0) line_.clear();
    return to_.sputn(s, n);
}

int clearingBuf::sync() { return to_.pubsync(); }

progressReporter percentReporter(progressLine* line, std::string what, std::string after) {
    if (!line) return [](double) {};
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
    auto m = std::make_shared<meter>();
    return [line, m](std::int64_t got, std::int64_t total) {
        auto now = clock::now();
        if (m->any && now - m->drawn < std::chrono::milliseconds(100) && got != total) return;
        m->any = true;
        m->drawn = now;
        line->show(downloadText(got, total, std::chrono::duration<double>(now - m->start).count()));
    };
}

}  // namespace zb
