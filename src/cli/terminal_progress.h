// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console's progress line: one line on standard error, used only when
// that is a terminal, showing long work while it runs. It is drawn after a
// carriage return and ended with erase-line (no other escape sequence),
// kept narrower than the terminal, and cleared before anything else is
// printed and when the command ends. A whole printed line brings it back at
// once, so it is never left blank while the work goes on. A tab in its text
// parts fields (shown two blanks apart): a text too wide for the terminal
// keeps the whole fields that fit, so no number is ever cut in half. Used on
// the console's thread only.
#include <cstdint>
#include <functional>
#include <streambuf>
#include <string>

#include "common/reporters.h"

namespace zb {

class progressLine {
public:
    // Draws on err; columns gives the terminal's width (0: unknown).
    progressLine(std::streambuf& err, std::function<int()> columns);
    ~progressLine();
    progressLine(const progressLine&) = delete;
    progressLine& operator=(const progressLine&) = delete;

    // Shows the text in place of the line's last one.
    void show(const std::string& text);
    // Erases the line when it shows something; it stays blank.
    void clear();
    // Erases the line for other text to be printed in its row.
    void hide();
    // Draws the text last shown again, when hidden.
    void restore();

private:
    void draw(const std::string& text);

    std::streambuf& err_;
    std::function<int()> columns_;
    std::string shown_;  // empty: nothing on the line
    std::string last_;   // what the line shows when not hidden
};

// The text as it fits in width columns: tabs as two blanks, and when that is
// too wide, the whole fields that fit; when even the first is too wide, its
// runs of blanks made one, then its whole words that fit.
std::string fittedLine(const std::string& text, std::size_t width);

// "850 B", "12.3 kB", "23.4 MB".
std::string byteSizeText(std::int64_t bytes);

// Passes everything on to another stream buffer, clearing the progress
// line first, so printed text never shares a row with it.
class clearingBuf : public std::streambuf {
public:
    clearingBuf(std::streambuf& to, progressLine& line) : to_(to), line_(line) {}
    // The line comes back once the printed text ends a line and is flushed.

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    std::streambuf& to_;
    progressLine& line_;
    bool lineEnded_ = true;
};

// Reporters that draw on the line; with no line they do nothing.
// "installing 45%"; from 1 on, the text after instead when it is not empty.
progressReporter percentReporter(progressLine* line, std::string what, std::string after = {});
// "writing slot 3 of 30" for the fraction 3/30.
progressReporter slotReporter(progressLine* line, std::string what);
// "downloading 45%  9.0 MB of 20.0 MB  2.1 MB/s  5 s left", redrawn at
// most ten times a second.
byteReporter downloadReporter(progressLine* line);

}  // namespace zb
