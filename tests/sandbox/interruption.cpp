#include "tests/sandbox/interruption.h"

#include <dirent.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace sandbox {
namespace {

constexpr char kState[] = "/.sandbox/state";

constexpr auto kKilledDeadline = std::chrono::seconds(300);

// Driver lines that record what a run left held: the boot lock's value, and
// how many mounts stand at the boot mount point.
constexpr char kHeldAfterwards[] = R"SH(
id=$(ipcs -s | while read key semid rest; do [ "$key" = 0x09335808 ] && echo $semid; done)
[ -n "$id" ] && ipcs -s -i "$id" | while read num value rest; do
    [ "$num" = 0 ] && echo $value > $S/semaphore
done
grep -c ' /tmp/bootmnt ' /proc/self/mounts > $S/mounts
)SH";

// Given to the driver when the host looks at the disks after the kill: what the
// killed run left in the page cache is written back, as a clean shutdown would
// write it, and the driver waits (at most five minutes) until the host is done.
constexpr char kPauseForHost[] = R"SH(
sync
: > $S/ready
n=0
until [ -e $S/taken ] || [ $n -ge 6000 ]; do sleep 0.05; n=$((n + 1)); done
)SH";

// The driver runs inside the sandbox as /bin/sh -c DRIVER sh ARGS...; real-cp
// is used so that the stand-ins never see its copies.
std::string Driver(const std::string& trigger, const std::string& pause) {
    return R"SH(
S=/.sandbox/state; mkdir -p $S/boot
/volume1/upd@te/updater "$@" & pid=$!
until )SH" +
           trigger + R"SH(; do
    kill -0 $pid 2>/dev/null || break
    sleep 0.05
done
if kill -9 $pid 2>/dev/null; then : > $S/reached; fi
wait $pid; echo $? > $S/killed
sleep 2.5   # a child that outlived the program would write now
)SH" + kHeldAfterwards +
           R"SH(
mkdir -p /tmp/inspect /tmp/killcheck/.velk/patch
mount /dev/velkboot2 /tmp/inspect
/usr/libexec/real-cp -p /tmp/inspect/* $S/boot/ 2>/dev/null
/usr/libexec/real-cp -p /tmp/inspect/* /tmp/killcheck/.velk/patch/ 2>/dev/null
umount /tmp/inspect
/volume1/upd@te/updater -a /tmp/killcheck; echo $? > $S/verifies
rm -rf /tmp/killcheck /tmp/inspect
ls -A /volume1 > $S/volume
)SH" + pause +
           R"SH(
: > /.sandbox/resume
/volume1/upd@te/updater "$@"; echo $? > $S/rerun
)SH";
}

int ReadNumber(const Appliance& box, const std::string& name) {
    std::string text = box.ReadFile(std::string(kState) + "/" + name);
    return text.empty() ? -1 : std::stoi(text);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

void KeepRealTool(Appliance& box, const std::string& name) {
    const std::string kept = "/usr/libexec/real-" + name;
    if (!box.Exists(kept)) box.WriteFile(kept, box.ReadFile("/usr/bin/" + name), 0755);
}

void InstallPausingTool(Appliance& box, const std::string& name, const std::string& condition,
                        const std::string& before_point) {
    KeepRealTool(box, name);
    box.InstallTool("/usr/bin/" + name,
                    "if [ ! -e /.sandbox/resume ] && [ ! -e /.sandbox/at-point ] && " + condition +
                        "; then\n" + before_point + "\n: > /.sandbox/at-point\nsleep 2\n" +
                        "echo \"$0 $*\" >> /.sandbox/survivors\nexit 1\nfi\n" +
                        "exec /usr/libexec/real-" + name + " \"$@\"");
}

void InstallHoldingTool(Appliance& box, const std::string& name, const std::string& condition) {
    KeepRealTool(box, name);
    box.InstallTool("/usr/bin/" + name,
                    "if [ ! -e /.sandbox/resume ] && [ ! -e /.sandbox/at-point ] && " + condition +
                        "; then\n: > /.sandbox/at-point\nn=0\n"
                        "until [ -e /.sandbox/resume ] || [ $n -ge 600 ]; do sleep 0.05; "
                        "n=$((n + 1)); done\nfi\n" +
                        "exec /usr/libexec/real-" + name + " \"$@\"");
}

Signalled SignalAtPoint(Appliance& box, const std::string& signal, const std::string& trigger,
                        const std::vector<std::string>& args,
                        const std::vector<std::string>& strace) {
    box.Remove(kState);
    // The program leads a process group of its own (as a terminal's foreground
    // job would), which its children join: the signal goes to that group, and
    // to nothing outside the sandbox that shares the driver's. Under strace the
    // signal comes from strace at the call its options name.
    std::string program = "/volume1/upd@te/updater";
    std::string until = trigger;
    if (!strace.empty()) {
        // The leak check of a sanitizer build cannot run in a traced process.
        std::string traced =
            "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e signal=none -o $S/strace.log";
        for (const std::string& option : strace) traced += " '" + option + "'";
        program = traced + " " + program;
        until = "false";
    }
    const std::string driver = R"SH(
S=/.sandbox/state; mkdir -p $S
setsid )SH" + program + R"SH( "$@" & pid=$!
until )SH" + until + R"SH(; do
    kill -0 $pid 2>/dev/null || break
    sleep 0.05
done
start=$(date +%s%N)
if kill -0 $pid 2>/dev/null; then
    kill -)SH" + signal + R"SH( -$pid; : > $S/reached
    sleep 0.1; kill -)SH" + signal +
                               R"SH( -$pid 2>/dev/null   # a second one, during the clean-up
fi
[ -s $S/strace.log ] && : > $S/reached   # strace logs only the call it signals at
: > /.sandbox/resume
wait $pid; echo $? > $S/ended
echo $((($(date +%s%N) - start) / 1000000)) > $S/millis
)SH" + kHeldAfterwards + "exit 0\n";
    std::vector<std::string> command = {"-c", driver, "sh"};
    command.insert(command.end(), args.begin(), args.end());
    RunOptions options;
    options.program = "/bin/sh";
    const RunResult run = box.Run(command, options);
    if (run.exit_status != 0) throw std::runtime_error("driver failed: " + run.err);
    Signalled result;
    result.reached = box.Exists(std::string(kState) + "/reached");
    result.exit_status = ReadNumber(box, "ended");
    if (strace.empty()) result.millis_to_end = ReadNumber(box, "millis");
    result.trace = box.ReadFile(std::string(kState) + "/strace.log");
    result.semaphore_value = ReadNumber(box, "semaphore");
    result.install_flag = box.ReadFile("/proc/sys/kernel/velk_install_flag");
    result.boot_mounted = box.ReadFile(std::string(kState) + "/mounts") != "0\n";
    return result;
}

void WaitForDriverFile(const Appliance& box, const std::string& inside, std::future<RunResult>& run,
                       std::chrono::seconds deadline, const std::string& what) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!box.Exists(inside)) {
        if (run.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
            RunResult r = run.get();
            throw std::runtime_error(what + " ended early: " + r.out + r.err);
        }
        if (std::chrono::steady_clock::now() > end) {
            throw std::runtime_error(what + " never reached its point");
        }
    }
}

Interruption KillAtPointAndRunAgain(Appliance& box, const std::string& trigger,
                                    const std::vector<std::string>& args,
                                    const std::function<void()>& while_killed) {
    KeepRealTool(box, "cp");
    box.Remove(kState);
    std::vector<std::string> command = {"-c", Driver(trigger, while_killed ? kPauseForHost : ""),
                                        "sh"};
    command.insert(command.end(), args.begin(), args.end());
    RunOptions options;
    options.program = "/bin/sh";
    auto driver = std::async(std::launch::async, [&] { return box.Run(command, options); });
    if (while_killed) {
        WaitForDriverFile(box, std::string(kState) + "/ready", driver, kKilledDeadline,
                          "the kill driver");
        while_killed();
        box.WriteFile(std::string(kState) + "/taken", "");
    }
    RunResult run = driver.get();
    if (run.exit_status != 0) throw std::runtime_error("driver failed: " + run.err);

    Interruption result;
    result.reached = box.Exists(std::string(kState) + "/reached");
    result.killed_status = ReadNumber(box, "killed");
    result.semaphore_value = ReadNumber(box, "semaphore");
    result.boot_mounted = box.ReadFile(std::string(kState) + "/mounts") != "0\n";
    result.boot_verifies = ReadNumber(box, "verifies") == 0;
    for (const std::string& name : box.ListDir(std::string(kState) + "/boot")) {
        result.boot_files[name] = box.ReadFile(std::string(kState) + "/boot/" + name);
    }
    result.volume_names = Lines(box.ReadFile(std::string(kState) + "/volume"));
    result.survivors = box.ReadFile("/.sandbox/survivors");
    result.rerun_status = ReadNumber(box, "rerun");
    return result;
}

}  // namespace sandbox
