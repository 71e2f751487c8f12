/*
 * Receives what programs send to a syslog datagram socket bound at a path; a background thread
 * parses each datagram into a LogLine under a mutex. Before answering, each query sends a numbered
 * mark to the same socket and waits until the thread has seen it, so every earlier line is in.
 * Normalise strips numbers after "tag:" and inside "Name(...):" so that lines compare alike across
 * runs.
 */
#include "tests/sandbox/syslog_capture.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace sandbox {
namespace {

constexpr char kMarkPrefix[] = "\x01sandbox-mark ";

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long");
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// "<pri>Mmm dd hh:mm:ss ident: message" as the C library's syslog sends it.
LogLine Parse(std::string_view datagram) {
    // A datagram without a "<pri>" head keeps severity -1 and its whole text as the message.
    LogLine line{-1, std::string(datagram), {}, std::chrono::steady_clock::now()};
    if (datagram.size() > 2 && datagram[0] == '<') {
        size_t close = datagram.find('>');
        if (close != std::string_view::npos) {
            // The low three bits of the priority are the severity, e.g. "<14>" gives 14 & 7 = 6.
            line.severity = std::stoi(std::string(datagram.substr(1, close - 1))) & 7;
            std::string_view rest = datagram.substr(close + 1);
            // A fixed 16 characters covers the timestamp and its blank; a shorter rest is emptied
            // rather than overrun.
            rest.remove_prefix(std::min<size_t>(rest.size(), 16));  // "Dec 12 21:56:27 "
            size_t ident_end = rest.find(": ");
            if (ident_end != std::string_view::npos) rest.remove_prefix(ident_end + 2);
            line.message = std::string(rest);
        }
    }
    line.normal = Normalise(line.message);
    return line;
}

}  // namespace

std::string Normalise(std::string_view message) {
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::string text(message);

    // "tag:123 " at the start: the tag holds no blank, colon or parenthesis.
    size_t colon = text.find(':');
    // The tag must end at the first colon with no blank, tab or parenthesis before it. For
    // example, "boot:123 done" becomes "boot: done", while "boot:12x" keeps its digits because no
    // blank follows them.
    if (colon != std::string::npos && colon > 0 && text.find_first_of(" \t()", 0) > colon) {
        size_t end = colon + 1;
        while (end < text.size() && is_digit(text[end])) ++end;
        if (end > colon + 1 && end < text.size() && text[end] == ' ') {
            text.erase(colon + 1, end - colon - 1);
        }
    }

    // "Name(45):" anywhere: a word right before the parenthesis.
    for (size_t open = text.find('('); open != std::string::npos; open = text.find('(', open + 1)) {
        size_t end = open + 1;
        while (end < text.size() && is_digit(text[end])) ++end;
        bool word_before = open > 0 && (isalnum(static_cast<unsigned char>(text[open - 1])) ||
                                        text[open - 1] == '_');
        // Only digits that fill the parentheses and are followed by "):" go, e.g. "worker(45): up"
        // becomes "worker(): up"; "(45):" with no word before it stays.
        if (word_before && end > open + 1 && text.compare(end, 2, "):") == 0) {
            text.erase(open + 1, end - open - 1);
        }
    }
    return text;
}

SyslogCapture::SyslogCapture(std::string socket_path) : path_(std::move(socket_path)) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("cannot create the syslog socket");
    ::unlink(path_.c_str());
    sockaddr_un address = AddressOf(path_);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot bind the syslog socket at " + path_);
    }
    int big = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    reader_ = std::thread([this] { Receive(); });
}

SyslogCapture::~SyslogCapture() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    reader_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
}

void SyslogCapture::Receive() {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
        }
        struct pollfd pfd = {fd_, POLLIN, 0};
        // The 100 ms timeout bounds how long a stop goes unnoticed, including the wait in the
        // destructor's join; a timeout or error loops back to the check.
        if (poll(&pfd, 1, 100) <= 0) continue;
        ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
        if (n <= 0) continue;
        std::string_view datagram(buffer.data(), static_cast<size_t>(n));
        std::lock_guard<std::mutex> lock(mutex_);
        if (datagram.rfind(kMarkPrefix, 0) == 0) {
            // Marks are counted, not stored as lines, so a query's own marks never show among the
            // lines.
            seen_marks_ = std::stol(std::string(datagram.substr(strlen(kMarkPrefix))));
            seen_.notify_all();
        } else {
            lines_.push_back(Parse(datagram));
        }
    }
}

// Datagrams queue in order of arrival: once our own mark has come through,
// every line sent before it has been kept.
void SyslogCapture::Drain() {
    long mark;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Each Drain takes a new number, so a waiter can tell its own mark from older ones.
        mark = ++sent_marks_;
    }
    int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = AddressOf(path_);
    std::string text = kMarkPrefix + std::to_string(mark);
    sendto(sender, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address),
           sizeof(address));
    ::close(sender);
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits at most 10 seconds; after that the query goes on with whatever has arrived.
    seen_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_marks_ >= mark; });
}

std::vector<LogLine> SyslogCapture::Lines() {
    Drain();
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so callers read it without the lock while the thread keeps appending.
    return lines_;
}

void SyslogCapture::Clear() {
    Drain();
    std::lock_guard<std::mutex> lock(mutex_);
    // Draining first clears lines sent before the call too, instead of letting them arrive
    // afterwards.
    lines_.clear();
}

bool SyslogCapture::Has(std::string_view normal_text) {
    return IndexOf(normal_text) >= 0;
}

bool SyslogCapture::Contains(std::string_view fragment) {
    for (const LogLine& line : Lines()) {
        if (line.message.find(fragment) != std::string::npos) return true;
    }
    return false;
}

// Lines are matched on their whole normalised text, where Contains searches the raw message.
int SyslogCapture::IndexOf(std::string_view normal_text) {
    std::vector<LogLine> lines = Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].normal == normal_text) return static_cast<int>(i);
    }
    return -1;
}

int SyslogCapture::SeverityOf(std::string_view normal_text) {
    for (const LogLine& line : Lines()) {
        if (line.normal == normal_text) return line.severity;
    }
    return -1;
}

std::string SyslogCapture::Dump() {
    std::string text;
    for (const LogLine& line : Lines())
        text += "  [" + std::to_string(line.severity) + "] " + line.message + "\n";
    return text;
}

}  // namespace sandbox
