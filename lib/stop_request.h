#pragma once

// A run told to stop (SIGTERM from a service manager or at shutdown, SIGINT
// from Ctrl-C) does not die where it stands: the handlers only note the
// request, and the run ends at its next safe point through the path a failed
// step takes there. A second signal changes nothing, so it cannot cut the
// clean-up short. The handlers do not restart interrupted calls: a pause or a
// wait returns early, and every wait that may last checks the request at
// least once a second.

// Installs the handlers of SIGTERM and SIGINT. Children that run another
// program start with the default, and end at the signal.
void InstallStopHandlers();

// Whether a stop was asked for, and by which signal (0: none).
[[nodiscard]] bool StopRequested();
[[nodiscard]] int StopSignal();

// "SIGTERM", "SIGINT", or "" when no stop was asked for.
[[nodiscard]] const char* StopSignalName();
