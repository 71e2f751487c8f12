#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/sandbox/appliance.h"

namespace sandbox {

// Power-cut runs. A kill keeps the kernel's page cache; a power cut loses every
// write the file systems had not yet sent to their disks. Every disk of the
// appliance is a loop device over an image file, so the disk a power cut leaves
// is the image file as it stands while the killed run's mounts, with their
// unwritten pages, are still alive: the program is started, stopped at a chosen
// point and killed with its children, the sandbox (and so its mounts) is kept
// alive, and the host copies every image at once, again if a write reached any
// of them during the copy. Each copy is repaired with e2fsck -fy, as a booting
// appliance would, and put in place of its disk, and /tmp and /run are emptied
// as a reboot empties them: the appliance is then the one the cut left, ready
// for the same update to run again.

// Where the program runs: directly, or under strace with a fault injected.
struct CutPoint {
    // Shell test that holds once the point is reached (checked every 20 ms);
    // empty: the point is the program's own end.
    std::string trigger;
    // When not empty, the program runs under strace with these options, for a
    // point inside the program itself, such as {"-P", "/x", "-e",
    // "inject=rename:signal=SIGKILL"}: the injected signal is then the kill
    // (of the program, or of the child it hit).
    std::vector<std::string> strace;
};

struct CutResult {
    bool reached = false;                    // the point came before the program ended by itself
    int ended_status = -1;                   // the program's exit status when it ended by itself
    std::map<std::string, int> fsck_status;  // e2fsck -fy per device (0: clean, 1: repaired)
};

// Runs "updater args" until the point, cuts the power there, and leaves the
// appliance as the repaired disks and an emptied /tmp and /run make it.
CutResult CutPowerAndReboot(Appliance& box, const CutPoint& point,
                            const std::vector<std::string>& args = {});

}  // namespace sandbox
