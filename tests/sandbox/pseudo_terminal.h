#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sandbox {

// What a program writes to one descriptor, read by a thread of the test while
// the program runs, so that the program never waits for a reader.
class OutputReader {
  public:
    OutputReader() = default;
    OutputReader(const OutputReader&) = delete;
    OutputReader& operator=(const OutputReader&) = delete;
    ~OutputReader();

    // Reads fd until its end (EOF, or EIO for a terminal). With close_at, the
    // reader closes fd itself as soon as that text has arrived, and stops.
    void Start(int fd, std::string close_at = "");
    // Everything read, once the end has come or the deadline passed.
    std::string Finish(std::chrono::seconds deadline);

  private:
    void Read(int fd, const std::string& close_at);

    int stop_[2] = {-1, -1};  // a pipe that tells the reader to give up
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool at_end_ = false;
    std::string text_;
};

// A pseudo-terminal for the program's standard error, as an operator's shell
// gives it: the program gets the terminal side (RunOptions::stderr_fd), the
// test keeps the other side and reads what appears on the screen, bytes as
// written (no newline translation).
class PseudoTerminal {
  public:
    // columns: the width the terminal reports; owner: the user whose terminal
    // it is (the other user's own terminal, say).
    explicit PseudoTerminal(int columns = 100, uid_t owner = 0);
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal();

    // For RunOptions::stderr_fd; the test starts reading the screen.
    int program_side();
    // The operator's Ctrl-S: output to the terminal is held until resumed.
    void StopOutput();
    void ResumeOutput();
    // The operator's side goes away (a closed window) as soon as text has
    // appeared on the screen: the terminal hangs up. Before the run.
    void HangUpOnceShown(const std::string& text);
    // Everything that appeared, after the run: the test's own terminal side
    // is closed, and the rest is read until every holder has closed it.
    std::string Screen(std::chrono::seconds deadline = std::chrono::seconds(30));

  private:
    int screen_ = -1;    // the master side, read by the test
    int terminal_ = -1;  // the program's side
    bool reading_ = false;
    OutputReader reader_;
};

// The lines of a screen as the operator reads them: a carriage return goes
// back to the start of the line and what follows overwrites it, a backspace
// goes one back; trailing blanks are left out. The last line is the one the
// cursor stands on ("" after a final newline).
std::vector<std::string> ScreenLines(const std::string& screen);

// A pipe for the program's standard error (RunOptions::stderr_fd).
class OutputPipe {
  public:
    OutputPipe();
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;
    ~OutputPipe();

    int program_side() const { return write_end_; }
    // Everything written, after the run.
    std::string Text(std::chrono::seconds deadline = std::chrono::seconds(30));

  private:
    int read_end_ = -1;
    int write_end_ = -1;
    OutputReader reader_;
};

}  // namespace sandbox
