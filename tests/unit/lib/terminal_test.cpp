#include "lib/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "lib/log.h"

namespace {

TEST(TerminalSafeText, ShowsControlsAndStrayBytesAsEscapes) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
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
    for (const Case& c : cases) {
        const std::string bar = TerminalBarText(c.label, c.percent, c.columns);
        EXPECT_EQ(bar, c.bar) << c.label << " " << c.percent << "% in " << c.columns;
        EXPECT_LT(bar.size(), static_cast<size_t>(c.columns > 0 ? c.columns : 80));
    }
}

// What the terminal receives, read from the other side of a pseudo-terminal
// until size bytes have come (or a deadline passed).
std::string Receive(int screen, size_t size) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.size() < size && std::chrono::steady_clock::now() < deadline) {
        struct pollfd ready = {screen, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = read(screen, buffer, sizeof(buffer));
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// The mirror on a real terminal: a log line goes above the bar, which is
// wiped and drawn again beneath it; a shorter bar wipes the rest of the
// longer one; the end leaves the cursor at the start of a line.
TEST(TerminalMirror, KeepsTheBarBelowTheLogLines) {
    const int screen = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(screen, 0);
    ASSERT_EQ(grantpt(screen), 0);
    ASSERT_EQ(unlockpt(screen), 0);
    const int terminal = open(ptsname(screen), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    struct termios settings;
    ASSERT_EQ(tcgetattr(terminal, &settings), 0);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // bytes as written
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &settings), 0);
    struct winsize size = {};
    size.ws_col = 60;
    ASSERT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);

    EXPECT_FALSE(TerminalActive());
    TerminalLog(LOG_ERR, "not yet");  // no terminal: nothing, no failure

    // The mirror opens its own descriptor on standard error's terminal.
    const int saved_stderr = dup(STDERR_FILENO);
    ASSERT_EQ(dup2(terminal, STDERR_FILENO), STDERR_FILENO);
    TerminalStart();
    ASSERT_EQ(dup2(saved_stderr, STDERR_FILENO), STDERR_FILENO);
    close(saved_stderr);
    close(terminal);
    ASSERT_TRUE(TerminalActive());

    const std::string bar = TerminalBarText("boot media", 40, 60);
    const std::string done = TerminalBarText("done", 100, 60);
    ASSERT_GT(bar.size(), done.size());
    std::string wipe(bar.size() + 2, ' ');  // back, blanks over the bar, back
    wipe.front() = '\r';
    wipe.back() = '\r';
    const std::string shorter(bar.size() - done.size(), ' ');

    errno = EAGAIN;
    VLogTagged(LOG_ERR, "tag", 12, "first %d", 1);
    EXPECT_EQ(errno, EAGAIN);  // the caller's errno survives the mirror
    TerminalProgress("boot media", 40);
    VLogNamed(LOG_INFO, "Name", 7, "second");
    TerminalProgress("done", 100);
    TerminalFinish();
    TerminalSay("closing\x1b");
    TerminalFinish();  // at the start of a line already: nothing

    const std::string expected =
        "error: tag:12 first 1\n"  // no bar yet
        "\r" +
        bar +                                     //
        wipe + "info: Name(7): second\n" + bar +  //
        "\r" + done + shorter + std::string(shorter.size(), '\b') +
        "\n"  // the bar's line ended
        "closing\\x1B\n";
    EXPECT_EQ(Receive(screen, expected.size()), expected);
    close(screen);
}

}  // namespace
