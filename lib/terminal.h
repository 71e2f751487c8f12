#pragma once

#include <string>
#include <string_view>

// The operator at a terminal. When the program's standard error is a terminal
// (and only then), every line it logs appears there too, with its level, and
// its progress as one bar that is redrawn in place at the bottom. Nothing else
// changes: a program whose standard error is anything else writes nothing more.
//
// The terminal is written through a descriptor of its own, opened anew on the
// same terminal: non-blocking, closed on exec (children keep seeing standard
// error as it was, and only that). A write that would block is dropped, and a
// terminal that has gone away (hung up, closed) is left alone for the rest of
// the run: the terminal never holds up or fails the work.

// Opens the mirror when standard error is a terminal. Once, at the start.
void TerminalStart();

// Whether the mirror is open.
[[nodiscard]] bool TerminalActive();

// A logged line (the text syslog got) with its syslog priority.
void TerminalLog(int priority, std::string_view line);

// The progress bar: label with percent (0 to 100), or the label alone when
// percent is negative. It stays below the log lines that follow.
void TerminalProgress(std::string_view label, int percent);

// A line of the program's own for the operator, such as why the run stopped.
void TerminalSay(std::string_view line);

// Ends the bar's line, so the terminal is left at the start of a line. At the end.
void TerminalFinish();

// The pieces, as they are written (for tests).

// text with every control character, and every byte that is not part of a
// well-formed UTF-8 character, shown as \xHH: a name from outside the program
// cannot move the cursor or send the terminal a command. Tabs stay.
[[nodiscard]] std::string TerminalSafeText(std::string_view text);

// "error: <line>": the priority's name, then the line made safe.
[[nodiscard]] std::string TerminalLogText(int priority, std::string_view line);

// "[#####---------------]  25%  label" (or the label alone), cut to fit in
// columns - 1 characters so that it never wraps (columns 0: unknown, 80).
[[nodiscard]] std::string TerminalBarText(std::string_view label, int percent, int columns);
