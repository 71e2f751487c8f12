#include "lib/stop_request.h"

#include <csignal>
#include <initializer_list>

namespace {

volatile sig_atomic_t g_stop_signal = 0;

// The first signal is noted; from then on both are ignored, by the process
// and by every child it starts for its clean-up (an ignored signal stays
// ignored across exec), so that a second signal to the whole group cannot cut
// the clean-up short.
void NoteStop(int signal_number) {
    if (g_stop_signal == 0) g_stop_signal = signal_number;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    static_cast<void>(sigaction(SIGTERM, &ignore, nullptr));  // async-signal-safe
    static_cast<void>(sigaction(SIGINT, &ignore, nullptr));
}

}  // namespace

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: pauses and waits return early
    for (int signal_number : {SIGTERM, SIGINT}) {
        // Fails only for an invalid signal.
        static_cast<void>(sigaction(signal_number, &action, nullptr));
    }
}

bool StopRequested() {
    return g_stop_signal != 0;
}

const char* StopSignalName() {
    switch (g_stop_signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        default:
            return "";
    }
}
