#pragma once

// A run told to stop (SIGTERM from a service manager or at shutdown, SIGINT
// from Ctrl-C) does not die where it stands: the handlers only note the
// request, and the run ends at its next safe point through the path a failed
// step takes there. After the first signal both are ignored, by the process
// and by the children of its clean-up, so that a second one cannot cut the
// clean-up short. The handlers do not restart interrupted calls: a pause or a
// wait that the signal interrupts returns early and looks at the request.

// Installs the handlers of SIGTERM and SIGINT. Children that run another
// program start with the default, and end at the signal.
void InstallStopHandlers();

// Whether a stop was asked for.
[[nodiscard]] bool StopRequested();

// "SIGTERM", "SIGINT", or "" when no stop was asked for.
[[nodiscard]] const char* StopSignalName();
