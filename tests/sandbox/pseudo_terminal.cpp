/*
 * Captures what a program writes, on a background thread. OutputReader appends bytes from one
 * descriptor until end of input, a byte on its stop pipe, or an optional close_at text. Finish
 * waits up to a deadline, then stops and joins the thread and returns the text. PseudoTerminal
 * hands the program the terminal side and reads the screen side; OutputPipe does the same over a
 * pipe. Both close their own writing descriptor before Finish, so the reader sees the end once the
 * program's copies close. ScreenLines turns the captured bytes into visible lines.
 */
#include "tests/sandbox/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace sandbox {

OutputReader::~OutputReader() {
    // With a zero deadline, destruction never waits for more output; it only stops and joins the
    // thread.
    Finish(std::chrono::seconds(0));
}

void OutputReader::Start(int fd, std::string close_at) {
    // The stop pipe lets Finish wake a poll that would otherwise block forever.
    if (pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    thread_ = std::thread([this, fd, close_at = std::move(close_at)] { Read(fd, close_at); });
}

void OutputReader::Read(int fd, const std::string& close_at) {
    struct pollfd watched[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    char buffer[4096];
    for (;;) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A stop request wins even when output is also ready, so Finish never waits on a busy
        // program.
        if (watched[1].revents != 0) break;
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end: EOF of a pipe, EIO of a terminal nobody holds
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(buffer, static_cast<size_t>(n));
        // The search covers all text read so far, so a close_at split across two reads still
        // matches.
        if (!close_at.empty() && text_.find(close_at) != std::string::npos) {
            ::close(fd);
            break;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    at_end_ = true;
    ended_.notify_all();
}

std::string OutputReader::Finish(std::chrono::seconds deadline) {
    if (thread_.joinable()) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Waits for the natural end for at most deadline; a zero deadline does not wait at
            // all.
            ended_.wait_for(lock, deadline, [this] { return at_end_; });
        }
        // The byte wakes poll even when the reader is still blocked. A failed write would make the
        // join below hang, hence the abort.
        if (write(stop_[1], "x", 1) != 1) std::abort();
        thread_.join();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    // The text is read after the join, so it is complete. A reader that never started returns an
    // empty text.
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

PseudoTerminal::PseudoTerminal(int columns, uid_t owner) {
    screen_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (screen_ < 0 || grantpt(screen_) != 0 || unlockpt(screen_) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    terminal_ = ::open(ptsname(screen_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) throw std::runtime_error("cannot open the pseudo-terminal's other side");
    // Owner 0 keeps the current owner, and gid -1 leaves the group unchanged.
    if (owner != 0 && fchown(terminal_, owner, static_cast<gid_t>(-1)) != 0) {
        throw std::runtime_error("cannot give the pseudo-terminal to its user");
    }
    // The bytes as the program writes them: no newline translation on output.
    struct termios settings;
    tcgetattr(terminal_, &settings);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(terminal_, TCSANOW, &settings);
    struct winsize size = {};
    // The window is 40 rows high with the caller's width.
    size.ws_row = 40;
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(terminal_, TIOCSWINSZ, &size);
}

PseudoTerminal::~PseudoTerminal() {
    // screen_ may already be -1 after HangUpOnceShown handed it to the reader.
    Screen(std::chrono::seconds(0));
    if (screen_ >= 0) ::close(screen_);
    if (terminal_ >= 0) ::close(terminal_);
}

int PseudoTerminal::program_side() {
    // Reading starts lazily, on the first request for the program's side, and only once.
    if (!reading_) {
        reader_.Start(screen_);
        reading_ = true;
    }
    return terminal_;
}

void PseudoTerminal::StopOutput() {
    // With output suspended, the program's writes stay in the terminal and block once its buffer
    // fills, until ResumeOutput.
    tcflow(terminal_, TCOOFF);
}

void PseudoTerminal::ResumeOutput() {
    tcflow(terminal_, TCOON);
}

void PseudoTerminal::HangUpOnceShown(const std::string& text) {
    reader_.Start(screen_, text);  // the reader closes the screen side itself
    screen_ = -1;
    reading_ = true;
}

std::string PseudoTerminal::Screen(std::chrono::seconds deadline) {
    // Once this copy is closed and the program's copies close too, reading the screen side fails
    // with EIO, which ends the reader.
    if (terminal_ >= 0) {
        ::close(terminal_);
        terminal_ = -1;
    }
    return reader_.Finish(deadline);
}

std::vector<std::string> ScreenLines(const std::string& screen) {
    // Starts with one empty line, so text ending in '\n' yields a final empty line. '\r' and '\b'
    // only move the column, so later bytes overwrite: "ab\rX" gives "Xb", and "abc\b\bZ" gives
    // "aZc".
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (const char c : screen) {
        std::string& line = lines.back();
        if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\b') {
            if (column > 0) --column;
        } else {
            if (column < line.size()) {
                line[column] = c;
            } else {
                line += c;
            }
            ++column;
        }
    }
    // Trailing spaces go. For an all-space line, npos + 1 wraps to 0 and the line is emptied.
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    return lines;
}

OutputPipe::OutputPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read_end_ = ends[0];
    write_end_ = ends[1];
    reader_.Start(read_end_);
}

OutputPipe::~OutputPipe() {
    // Closing the write end first lets the reader see end of input once every other writer has
    // closed.
    Text(std::chrono::seconds(0));
    ::close(read_end_);
}

std::string OutputPipe::Text(std::chrono::seconds deadline) {
    if (write_end_ >= 0) {
        ::close(write_end_);
        write_end_ = -1;
    }
    return reader_.Finish(deadline);
}

}  // namespace sandbox
