/*
 * Checks ExitNote, which turns the kind of run, the exit status and the effective uid into a
 * closing line. Status 0 gives an empty line; any other status gives the status as a byte, with a
 * known cause appended. A non-root uid replaces any cause with the need for root, and
 * kOnDiskRefused names the -d limit.
 */
#include "updater/driver/exit_note.h"

#include <gtest/gtest.h>

#include <string>

#include "updater/base/exit_codes.h"

namespace {

TEST(ExitNote, TellsTheStatusAndWhatTheProgramKnowsOfTheCause) {
    struct Case {
        RunKind kind;
        int status;
        uid_t euid;
        std::string note;
    };
    // Status -1 prints as 255, its low 8 bits; 99 and 62 have no known cause, so only the status
    // is given.
    const Case cases[] = {
        {RunKind::kUpdate, 0, 0, ""},
        {RunKind::kOther, 0, 1000, ""},
        {RunKind::kUpdate, UPDT_ERR_ENTER_ARCHIVE, 0,
         "updater: stopped with exit status 3: the archive folder cannot be entered, or others "
         "may change it"},
        {RunKind::kUpdate, UPDT_ERR_TOO_OLD, 0,
         "updater: stopped with exit status 20: the system is too old for a direct update (the "
         "version to install first is in /tmp/update.message)"},
        {RunKind::kUpdate, -1, 0,
         "updater: stopped with exit status 255: the command line was refused"},
        {RunKind::kUpdate, 99, 0, "updater: stopped with exit status 99"},  // no cause known
        // Whatever ran, a run of another user stops for want of root.
        {RunKind::kUpdate, UPDT_ERR_NO_SPACE, 1000,
         "updater: stopped with exit status 16: it must be run as root (it runs as uid 1000)"},
        {RunKind::kOther, -1, 1000,
         "updater: stopped with exit status 255: it must be run as root (it runs as uid 1000)"},
        {RunKind::kOnDiskRefused, -1, 0,
         "updater: stopped with exit status 255: -d works only in the network-install environment"},
        // The log lines above say why a job or the command line stopped.
        {RunKind::kOther, 62, 0, "updater: stopped with exit status 62"},
        {RunKind::kOther, -1, 0, "updater: stopped with exit status 255"},
    };
    for (const Case& c : cases) {
        // Streams status and uid so that a failing row can be told apart from the others.
        EXPECT_EQ(ExitNote(c.kind, c.status, c.euid), c.note) << c.status << " " << c.euid;
    }
}

}  // namespace
