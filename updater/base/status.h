#pragma once

#include <cstddef>
#include <ctime>
#include <string>

// The four channels others read: the update log, the progress file, the message
// file and syslog (lib/log.h).

// Appends "<local time>\t<message>" to the update log. A null message does nothing.
void UPDTLog(const char* message);

// Writes the progress record "%c:%d:      " (value capped at 100) at the start
// of the progress file. The file is overwritten in place, never truncated:
// readers stop at the second colon. When the lock cannot be taken, or the
// write or its sync fails, the record is written into a new file that replaces
// the old one; a failure of that too is logged. Nothing is left for the caller.
void UPDTProgressSet(char letter, int value);

// Sets key="value" in the message file.
[[nodiscard]] int UPDTMessageSet(const char* key, const char* value);

// Tells the user why the update is refused: extramsg in the message file. A
// failed write is logged; the refusal stands either way.
void UPDTExtraMessageSet(const char* message);

// Writes text at the start of path under an exclusive flock, and syncs it. Only
// a trusted file of root (lib/files/trusted_file.h) is written in place; whatever
// else stands at path, or nothing, is replaced by a new file holding text. 0
// written, -1 the file can neither be opened nor created, -2 lock not obtained,
// -3 write, sync or close failed.
[[nodiscard]] int UPDTStatusFileWrite(const char* path, const char* text, bool retry);

// The values of UPDTStatusFileWrite's retry.
inline constexpr bool UPDT_LOCK_RETRY = true;  // up to 20 more tries, 337 microseconds apart
inline constexpr bool UPDT_LOCK_ONCE = false;

// The update-log line for a moment and a message; the time field is empty when
// the moment cannot be converted to local time.
[[nodiscard]] std::string FormatUpdateLogLine(time_t when, const char* message);

// Refuses the command line: progress A with -21. The result is the exit status (-1).
[[nodiscard]] int RefuseCommandLine();

// Refuses a value that does not fit its field (what: "argument of -v", say),
// as an invalid option is refused: a log line naming it and the limit in
// characters, then RefuseCommandLine.
[[nodiscard]] int RefuseOverlongValue(const std::string& what, size_t limit);

// Whether the run was told to stop (SIGTERM, SIGINT; lib/stop_request.h): then
// logged as "told to stop (SIGTERM): ending <what> here", and the caller takes
// the way out that a failed step takes at that point.
[[nodiscard]] bool UPDTStopAsked(const char* what);
