#pragma once

#include <string>
#include <vector>

#include "tests/sandbox/appliance.h"

namespace sandbox {

// Disk errors at the program's own calls. A failing disk or controller makes a
// write, a sync, a rename, an unlink or a mkdir return an error (EIO; ENOSPC
// for a full one). strace can make any one call of the program fail so: its
// fault injection counts, per process, the calls of one system call that name
// one path (-P; the first path of a rename, the file behind a descriptor) and
// fails the one given. One run of the program under strace lists its own calls
// (those of the program's process and of the children it forks to run its own
// code, such as hook actions) on files and folders; each can then be failed in
// a run of its own. strace follows the children that run other programs too
// and counts in each of them, so a call can be failed alone only where no other
// process makes a call that counts alike (DiskCalls::alike).
//
// A temporary file made with a random name (NAME.XXXXXX) has another name in
// every run: a call on one is counted among all calls of its system call in its
// process instead, and failed in a run that follows that process alone (the
// program's), or follows every process (a child's), where no other process
// may make as many calls of that system call.
//
// Every run here has instant pauses (instant_pauses.h), which turn the five
// seconds of an update into one.

// One call of the program's, as strace counts it for fault injection.
// Where strace writes the trace of a run (an inside path).
inline constexpr char kDiskCallsTrace[] = "/.sandbox/disk-calls.trace";

struct DiskCall {
    std::string syscall;       // as traced: "fsync", "renameat2", "write", ...
    std::string path;          // the first path it names, or the file behind its descriptor
    int nth = 0;               // among the calls of syscall on path in its process, from 1
    bool random_name = false;  // path is a temporary name: nth counts every call of
                               // syscall in its process
    bool in_child = false;     // made by a child the program forked
    std::string pid;           // of its process in the listing run
    std::string line;          // the traced call, for the report
    bool alike = false;        // a call of another process counts alike: both fail
    // Where the call stands among the writes on its path in its process, so
    // that a run whose count came out otherwise (a record written once a second
    // comes once more or once less on a busy machine) still finds it: the text
    // of the last write before it (itself, for a write; "" for none), which
    // occurrence of that text it was, and which call of syscall on the path
    // after that write it is (from 1; for the write itself, 1). A call that no
    // listing gave (after_anchor 0) is found by its count alone.
    std::string anchor;
    int anchor_nth = 0;
    int after_anchor = 0;

    std::string Name() const;  // "fsync#2 /tmp/bootmnt/zImage.part"
};

struct DiskCalls {
    std::vector<DiskCall> program;  // the calls that can be failed alone, in order
    std::vector<DiskCall> alike;    // those a call of another process counts alike
};

// Runs "updater args" once under strace and lists its calls that change files
// or folders: writes, syncs, renames, unlinks, mkdirs. Calls on descriptors of
// anything but a file (sockets, pipes, devices) are left out. The run changes
// the appliance as any run does.
DiskCalls ListDiskCalls(Appliance& box, const std::vector<std::string>& args);

struct InjectedRun {
    RunResult result;
    bool hit = false;         // the call came, and failed
    bool failed_one = false;  // a call of its kind on its path failed (the call, or another)
    // When it did not, the count at which the call came in this run (or the
    // next count to try, where a call before it failed): 0 when it cannot tell.
    int came_at = 0;
    std::string trace;  // what strace logged of the calls on the path: the failed
                        // one, and the opens and writes of every process
};

// Runs "updater args" under strace with the call failing with error (an errno
// name such as "EIO").
InjectedRun RunWithDiskError(Appliance& box, const std::vector<std::string>& args,
                             const DiskCall& call, const std::string& error);

// Whether the run's trace shows the call failed (run->hit), and if not, where
// it came instead (run->came_at). Part of RunWithDiskError.
void JudgeInjection(const DiskCall& call, InjectedRun* run);

// Runs "updater args" with instant pauses, without strace.
RunResult RunWithInstantPauses(Appliance& box, const std::vector<std::string>& args);

}  // namespace sandbox
