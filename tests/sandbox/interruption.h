#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "tests/sandbox/appliance.h"

namespace sandbox {

// Kill-and-rerun runs: the real updater is started in the appliance, killed
// (SIGKILL, as a power cut or an impatient operator would) at a chosen point,
// the state it left is recorded, and the same update is run again in the same
// sandbox, so that every mount, semaphore and child it left behind is still
// there for the second run to meet.

// Keeps the real /usr/bin/NAME as /usr/libexec/real-NAME, for stand-ins that
// pass most calls on to it.
void KeepRealTool(Appliance& box, const std::string& name);

// Replaces /usr/bin/NAME (kept as with KeepRealTool) with a stand-in that runs
// the real tool, except for the first call for which the shell test condition
// holds: that one runs before_point (shell text), marks the point reached
// (/.sandbox/at-point) and pauses. A stand-in still alive two seconds later
// writes its call to /.sandbox/survivors: a child that outlived the program.
void InstallPausingTool(Appliance& box, const std::string& name, const std::string& condition,
                        const std::string& before_point = "");

// Like InstallPausingTool, but the call that reaches the point waits there
// until the run is resumed (/.sandbox/resume, at most 30 seconds), then runs
// the real tool as every other call does.
void InstallHoldingTool(Appliance& box, const std::string& name, const std::string& condition);

// The shell test of a point reached through a pausing tool.
inline constexpr char kAtPausingTool[] = "[ -e /.sandbox/at-point ]";

struct Interruption {
    bool reached = false;        // the point came before the program ended
    int killed_status = -1;      // as the shell saw the killed program
    int semaphore_value = -1;    // the boot lock after the kill (1: free; -1: no set)
    bool boot_mounted = true;    // whether anything is mounted at /tmp/bootmnt after the kill
    bool boot_verifies = false;  // against its own manifest, after the kill
    std::map<std::string, std::string> boot_files;  // the boot partition after the kill
    std::vector<std::string> volume_names;          // /volume1 after the kill
    std::string survivors;                          // calls of stand-ins that outlived the program
    int rerun_status = -1;                          // the same update, run again
};

// Runs updater with args until the shell test trigger holds, kills it, records
// the state and runs the same update again. while_killed, when given, runs on
// the host between the kill and the rerun, on the disks as the killed run left
// them once its page cache is written back (as a clean shutdown writes it): a
// test takes the disk it boots there (boot_check.h).
Interruption KillAtPointAndRunAgain(Appliance& box, const std::string& trigger,
                                    const std::vector<std::string>& args = {},
                                    const std::function<void()>& while_killed = {});

struct Signalled {
    bool reached = false;      // the point came before the program ended
    int exit_status = -1;      // as the shell saw the program end
    int millis_to_end = -1;    // from the signal to the program's end
    int semaphore_value = -1;  // the boot lock afterwards (1: free; -1: no set)
    std::string install_flag;  // /proc/sys/kernel/velk_install_flag afterwards
    bool boot_mounted = true;  // whether anything is mounted at /tmp/bootmnt afterwards
    std::string trace;         // what strace logged, when it sent the signal
};

// Runs updater with args until the shell test trigger holds, then sends signal
// (a name such as "HUP") to the program and every process it started, as a
// hung-up terminal or a service manager would, and again a tenth of a second
// later (an impatient operator), resumes a holding tool, waits
// for the program's end and records what it left held. With strace options
// (such as {"-P", "/x", "-e", "inject=rename:signal=SIGTERM"}) the program
// runs under strace, which sends the signal to the program alone at the call
// they name, and trigger is not used (millis_to_end stays -1).
Signalled SignalAtPoint(Appliance& box, const std::string& signal, const std::string& trigger,
                        const std::vector<std::string>& args = {},
                        const std::vector<std::string>& strace = {});

// For drivers that run in the sandbox while the host waits for them: returns
// once the file (a path of the appliance) exists; throws when the run ends
// first or the deadline passes. what names the driver in the message.
void WaitForDriverFile(const Appliance& box, const std::string& inside, std::future<RunResult>& run,
                       std::chrono::seconds deadline, const std::string& what);

}  // namespace sandbox
