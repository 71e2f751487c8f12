#include "lib/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "lib/text_field.h"

namespace {

constexpr int kDefaultColumns = 80;
constexpr int kLongestBar = 40;   // characters between the brackets
constexpr int kShortestBar = 10;  // below this the bar is left out
constexpr char kDone = '#';
constexpr char kToDo = '-';

// Where the terminal's cursor stands after what the program wrote last.
enum class Cursor {
    kLineStart,
    kAfterBar,  // at the end of the bar, which is the last line
    kMidLine,   // after part of a line (a write was cut short)
};

struct Mirror {
    int fd = -1;
    Cursor cursor = Cursor::kLineStart;
    std::string bar;  // as drawn last; empty: no bar
};

Mirror& TheMirror() {
    static Mirror mirror;
    return mirror;
}

void Close(Mirror& mirror) {
    ::close(mirror.fd);
    mirror.fd = -1;
}

// The terminal's width, or 0 when it does not say.
int Columns(int fd) {
    struct winsize size = {};
    return ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// Writes text without ever waiting for the terminal. A terminal that cannot
// take it all now (its output held with Ctrl-S, say) gets what it can take
// and the cursor is then mid-line; one that has gone (hung up: EIO) is closed
// for the rest of the run. SIGTTOU is held back meanwhile, so that a program
// in a background job of a terminal set to "stty tostop" writes rather than
// being stopped by its own mirror. SIGPIPE needs nothing: the descriptor is a
// terminal, which fails a write with EIO, never EPIPE.
void Write(Mirror& mirror, const std::string& text) {
    sigset_t held;
    sigset_t before;
    sigemptyset(&held);
    sigaddset(&held, SIGTTOU);
    sigprocmask(SIG_BLOCK, &held, &before);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(mirror.fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n == 0 || errno != EAGAIN) Close(mirror);
            break;
        }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (done < text.size()) mirror.cursor = Cursor::kMidLine;
}

// What takes the cursor to the start of an empty line: the bar is wiped (it
// is drawn again below what follows), a cut line is ended.
std::string LeaveCurrentLine(const Mirror& mirror) {
    switch (mirror.cursor) {
        case Cursor::kAfterBar: {
            std::string wipe = "\r";
            wipe.append(mirror.bar.size(), ' ');
            return wipe + "\r";
        }
        case Cursor::kMidLine:
            return "\n";
        case Cursor::kLineStart:
            break;
    }
    return "";
}

// A whole line, with the bar drawn again beneath it.
void WriteLine(Mirror& mirror, const std::string& line) {
    if (mirror.fd < 0) return;
    const int saved_errno = errno;
    const std::string text = LeaveCurrentLine(mirror) + line + "\n" + mirror.bar;
    mirror.cursor = mirror.bar.empty() ? Cursor::kLineStart : Cursor::kAfterBar;
    Write(mirror, text);
    errno = saved_errno;
}

const char* PriorityName(int priority) {
    switch (LOG_PRI(priority)) {
        case LOG_EMERG:
            return "emergency";
        case LOG_ALERT:
            return "alert";
        case LOG_CRIT:
            return "critical";
        case LOG_ERR:
            return "error";
        case LOG_WARNING:
            return "warning";
        case LOG_NOTICE:
            return "notice";
        case LOG_INFO:
            return "info";
        default:
            return "debug";
    }
}

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 character at the start of text and its
// code point; 0 when it does not start with one (a stray byte, an overlong
// form, a surrogate, a value past U+10FFFF, a cut sequence).
size_t Utf8Character(std::string_view text, char32_t* code_point) {
    const auto lead = static_cast<unsigned char>(text[0]);
    size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!IsContinuation(c)) return 0;
        value = (value << 6) | (c & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code_point = value;
    return length;
}

void AppendEscaped(std::string& out, std::string_view bytes) {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
}

}  // namespace

void TerminalStart() {
    Mirror& mirror = TheMirror();
    if (mirror.fd >= 0 || !isatty(STDERR_FILENO)) return;
    // A descriptor of its own on the same terminal, so that it can be
    // non-blocking without changing standard error, which the program shares
    // with its children and the shell that started it.
    const int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // Never one of the standard descriptors (one may be closed at the start).
    mirror.fd = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    if (mirror.fd >= 0 && !isatty(mirror.fd)) Close(mirror);
}

bool TerminalActive() {
    return TheMirror().fd >= 0;
}

void TerminalLog(int priority, std::string_view line) {
    WriteLine(TheMirror(), TerminalLogText(priority, line));
}

void TerminalSay(std::string_view line) {
    WriteLine(TheMirror(), TerminalSafeText(line));
}

void TerminalProgress(std::string_view label, int percent) {
    Mirror& mirror = TheMirror();
    if (mirror.fd < 0) return;
    const int saved_errno = errno;
    std::string text = mirror.cursor == Cursor::kMidLine ? "\n" : "\r";
    std::string bar = TerminalBarText(label, percent, Columns(mirror.fd));
    text += bar;
    // A shorter bar wipes what is left of the longer one before it.
    if (mirror.cursor == Cursor::kAfterBar && mirror.bar.size() > bar.size()) {
        const size_t rest = mirror.bar.size() - bar.size();
        text += std::string(rest, ' ') + std::string(rest, '\b');
    }
    mirror.bar = std::move(bar);
    mirror.cursor = Cursor::kAfterBar;
    Write(mirror, text);
    errno = saved_errno;
}

void TerminalFinish() {
    Mirror& mirror = TheMirror();
    if (mirror.fd < 0) return;
    const int saved_errno = errno;
    if (mirror.cursor != Cursor::kLineStart) Write(mirror, "\n");
    mirror.cursor = Cursor::kLineStart;
    mirror.bar.clear();
    errno = saved_errno;
}

std::string TerminalSafeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text[0]);
        if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
            out += static_cast<char>(c);
            text.remove_prefix(1);
            continue;
        }
        char32_t code_point = 0;
        const size_t length = c >= 0x80 ? Utf8Character(text, &code_point) : 0;
        // The C1 controls (U+0080 to U+009F) are commands to some terminals.
        if (length > 0 && code_point >= 0xA0) {
            out.append(text.substr(0, length));
        } else {
            AppendEscaped(out, text.substr(0, std::max<size_t>(length, 1)));
        }
        text.remove_prefix(std::max<size_t>(length, 1));
    }
    return out;
}

std::string TerminalLogText(int priority, std::string_view line) {
    return std::string(PriorityName(priority)) + ": " + TerminalSafeText(line);
}

std::string TerminalBarText(std::string_view label, int percent, int columns) {
    const int room = std::max(columns > 0 ? columns : kDefaultColumns, 2) - 1;
    std::string text;
    if (percent >= 0) {
        std::string figure = std::to_string(std::min(percent, 100)) + "%";  // " 25%", "100%"
        figure.insert(0, 4 - figure.size(), ' ');
        // "[", the bar, "] ", the figure, two blanks, the label: the bar takes
        // what the label leaves.
        const int width = std::min(kLongestBar, room - 9 - static_cast<int>(label.size()));
        if (width >= kShortestBar) {
            const auto inside = static_cast<size_t>(width);
            const auto done = static_cast<size_t>(std::min(percent, 100) * width / 100);
            text.assign(inside + 3, kToDo);  // "[", the bar, "] "
            text.front() = '[';
            std::fill_n(text.begin() + 1, done, kDone);
            text[inside + 1] = ']';
            text[inside + 2] = ' ';
        }
        text += figure;
        text += "  ";
    }
    text += TerminalSafeText(label);
    text.resize(Utf8CutLength(text, static_cast<size_t>(room)));
    return text;
}
