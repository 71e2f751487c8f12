#include "lib/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "lib/log.h"

namespace {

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
