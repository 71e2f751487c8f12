/*
 * Builds the closing terminal line from the exit status. It is empty for status 0, says root is
 * required when the effective uid is not 0, and otherwise adds the cause that the run kind and
 * status give, if there is one.
 */
#include "updater/driver/exit_note.h"

#include <string>

#include "updater/base/exit_codes.h"

std::string ExitNote(RunKind kind, int status, uid_t euid) {
    status &= 0xFF;  // as the system reports it: -1 is 255
    if (status == 0) return "";
    std::string note = "updater: stopped with exit status " + std::to_string(status);
    if (euid != 0) {
        return note + ": it must be run as root (it runs as uid " + std::to_string(euid) + ")";
    }
    const char* cause = nullptr;
    // Only an update's status is looked up, and other run kinds get the bare status.
    switch (kind) {
        case RunKind::kUpdate:
            cause = UpdateExitMeaning(status);
            break;
        case RunKind::kOnDiskRefused:
            cause = "-d works only in the network-install environment";
            break;
        case RunKind::kOther:
            break;
    }
    return cause ? note + ": " + cause : note;
}
