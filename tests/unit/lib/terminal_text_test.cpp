// The terminal's texts: what a log line, the progress bar and a text from
// outside look like there.
#include "lib/terminal.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <string>

namespace {

TEST(TerminalSafeText, ShowsControlsAndStrayBytesAsEscapes) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
    // Bytes below space other than tab, DEL, C1 controls whether raw or UTF-8 encoded, and invalid
    // UTF-8 all become \xHH with uppercase hex, one escape per byte. Invalid UTF-8 here covers
    // cut, overlong, surrogate, beyond U+10FFFF and NUL. Valid UTF-8 from U+00A0 up passes
    // unchanged.
    const Case cases[] = {
        {"plain text and tabs stay", "a b\tc ~", "a b\tc ~"},
        {"escape sequence", "x\x1b[2Jy", "x\\x1B[2Jy"},
        {"newline and carriage return", "a\nb\rc", "a\\x0Ab\\x0Dc"},
        {"delete", "a\x7f", "a\\x7F"},
        {"UTF-8 characters stay", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"C1 control in UTF-8 (CSI)",
         "a\xC2\x9B"
         "1m",
         "a\\xC2\\x9B1m"},
        {"first character past C1 stays", "\xC2\xA0", "\xC2\xA0"},
        {"raw 8-bit CSI",
         "a\x9B"
         "1m",
         "a\\x9B1m"},
        {"cut sequence", "a\xE2\x82", "a\\xE2\\x82"},
        {"overlong form", "\xC0\xAF", "\\xC0\\xAF"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
    };
    for (const Case& c : cases) EXPECT_EQ(TerminalSafeText(c.text), c.shown) << c.what;
}

TEST(TerminalLogText, NamesTheLevel) {
    EXPECT_EQ(TerminalLogText(LOG_ERR, "updater:12 text"), "error: updater:12 text");
    EXPECT_EQ(TerminalLogText(LOG_INFO, "x"), "info: x");
    EXPECT_EQ(TerminalLogText(LOG_DEBUG, "x"), "debug: x");
    EXPECT_EQ(TerminalLogText(LOG_CRIT, "x"), "critical: x");
    EXPECT_EQ(TerminalLogText(LOG_USER | LOG_WARNING, "x"), "warning: x");  // facility ignored
    EXPECT_EQ(TerminalLogText(LOG_ERR, "a\x1b"), "error: a\\x1B");
}

// "[", done marks, to_do blanks of the bar, "]".
std::string Bar(size_t done, size_t to_do) {
    // Starts as all '-', so only the brackets and the done '#' marks need writing.
    std::string bar(done + to_do + 2, '-');
    bar.front() = '[';
    std::fill_n(bar.begin() + 1, done, '#');
    bar.back() = ']';
    return bar;
}

TEST(TerminalBarText, FillsTheBarAndFitsTheWidth) {
    struct Case {
        const char* label;
        int percent;
        int columns;
        std::string bar;
    };
    // At 100 columns the bar has 40 cells, so 25% fills 10 and 99% fills 39, rounded down. A space
    // and the percent right-aligned in four characters follow the bar, then two spaces and the
    // label.
    const Case cases[] = {
        {"staging", 0, 100, Bar(0, 40) + "   0%  staging"},
        {"staging", 25, 100, Bar(10, 30) + "  25%  staging"},
        {"staging", 99, 100, Bar(39, 1) + "  99%  staging"},
        {"done", 100, 100, Bar(40, 0) + " 100%  done"},
        {"done", 150, 100, Bar(40, 0) + " 100%  done"},  // capped
        // unknown width: 80 columns
        {"done", 100, 0, Bar(40, 0) + " 100%  done"},
        // narrower: the bar gives way to the label, never past columns - 1
        {"boot media", 50, 40, Bar(10, 10) + "  50%  boot media"},
        {"boot media", 50, 30, "[#####-----]  50%  boot media"},
        {"boot media", 50, 25, " 50%  boot media"},
        {"boot media", 50, 12, " 50%  boot "},
        // a label alone
        {"checks: stopped, code 16", -16, 100, "checks: stopped, code 16"},
        {"checks: stopped, code 16", -16, 10, "checks: s"},
    };
    // At 40 columns the bar shrinks to 20 cells and at 30 to 10; at 25 it is dropped, and at 12
    // the rest is cut to 11 characters. A negative percent shows the label alone.
    for (const Case& c : cases) {
        const std::string bar = TerminalBarText(c.label, c.percent, c.columns);
        EXPECT_EQ(bar, c.bar) << c.label << " " << c.percent << "% in " << c.columns;
        // Every result is shorter than the column count, taken as 80 when the width is 0.
        EXPECT_LT(bar.size(), static_cast<size_t>(c.columns > 0 ? c.columns : 80));
    }
}

}  // namespace
