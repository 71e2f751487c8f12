#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sandbox {

struct LogLine {
    int severity;         // LOG_ERR, LOG_INFO, ... (priority without the facility)
    std::string message;  // the text after the "<pri>timestamp ident: " header
    std::string normal;   // message with source line numbers removed, see Normalise
    // When the line arrived: the time stamp a syslog daemon would give it, to
    // the millisecond rather than the second of the header.
    std::chrono::steady_clock::time_point received{};
};

// "updater:123 text" becomes "updater: text" and "Name(45): text" becomes
// "Name(): text", so tests match log lines without depending on line numbers.
std::string Normalise(std::string_view message);

// A syslog listener: an AF_UNIX datagram socket bound at a path (the host side
// of the sandbox's /dev/log, or /dev/log itself inside a sandbox) and a thread
// that keeps every line with its priority.
class SyslogCapture {
  public:
    explicit SyslogCapture(std::string socket_path);
    SyslogCapture(const SyslogCapture&) = delete;
    SyslogCapture& operator=(const SyslogCapture&) = delete;
    ~SyslogCapture();

    const std::string& path() const { return path_; }

    // Every line received so far, after all lines already sent have arrived.
    std::vector<LogLine> Lines();
    void Clear();

    // Whether a line's normalised text equals text exactly.
    bool Has(std::string_view normal_text);
    // Whether some line's message contains the fragment.
    bool Contains(std::string_view fragment);
    // Position of the first line with that normalised text, or -1.
    int IndexOf(std::string_view normal_text);
    // Severity of the first line with that normalised text, or -1.
    int SeverityOf(std::string_view normal_text);
    // All messages, one per line, for failure output.
    std::string Dump();

  private:
    void Receive();
    void Drain();

    std::string path_;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable seen_;
    std::vector<LogLine> lines_;
    long sent_marks_ = 0;
    long seen_marks_ = 0;
    bool stopping_ = false;
};

}  // namespace sandbox
