#include "tests/sandbox/power_cut.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/sandbox/host_files.h"
#include "tests/sandbox/host_process.h"
#include "tests/sandbox/interruption.h"

namespace sandbox {
namespace {

constexpr char kCutState[] = "/.sandbox/cut";
constexpr char kStraceLog[] = "/.sandbox/cut/strace.log";
constexpr auto kPointDeadline = std::chrono::seconds(300);
constexpr int kCopyAttempts = 50;

// Runs inside the sandbox as /bin/sh -c DRIVER sh PROGRAM ARGS...: the program
// runs until the point, then it and everything it started are killed, and the
// sandbox (with the killed run's mounts) lives on until the host has copied the
// disks. The program mounts in a mount namespace of its own, which would end
// with it and write its mounts' pages back: the driver holds it open (through
// a descriptor of it) from the moment it appears, so that the mounts and their
// unwritten pages stay alive as they would through a power cut.
std::string Driver(const std::string& trigger) {
    const std::string until = trigger.empty() ? "false" : trigger;
    return R"SH(
S=/.sandbox/cut; mkdir -p $S
own=$(readlink /proc/self/ns/mnt)
"$@" & pid=$!
held=
until )SH" +
           until + R"SH(; do
    kill -0 $pid 2>/dev/null || break
    [ -n "$held" ] || for ns in /proc/[0-9]*/ns/mnt; do
        name=$(readlink "$ns" 2>/dev/null) || continue
        if [ "$name" != "$own" ]; then exec 9<"$ns" && held=1 && break; fi
    done
    sleep 0.02
done
if kill -9 $pid 2>/dev/null; then : > $S/reached; fi
kill -9 -1 2>/dev/null   # whatever the program started: nothing writes on
wait $pid; echo $? > $S/status
: > $S/ready
n=0
until [ -e $S/copied ] || [ $n -ge 6000 ]; do sleep 0.02; n=$((n + 1)); done
)SH";
}

// Writes the loop device behind a device has completed, and those in flight.
std::pair<long long, long long> DiskWrites(const std::string& loop_path) {
    const std::string name = loop_path.substr(loop_path.rfind('/') + 1);
    std::ifstream stat("/sys/block/" + name + "/stat");
    std::vector<long long> fields;
    for (long long value; stat >> value;) fields.push_back(value);
    if (fields.size() < 9) throw std::runtime_error("cannot read the statistics of " + name);
    return {fields[4], fields[8]};
}

// Copies every disk image while no write reaches any of them: the disks as a
// power cut at one moment leaves them. Copy path: image + ".cut".
void CopyDisksAtOnce(const Appliance& box) {
    const std::vector<std::string> devices = box.DevicePaths();
    for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
        std::vector<std::pair<long long, long long>> before;
        for (const std::string& device : devices)
            before.push_back(DiskWrites(box.LoopPathOf(device)));
        for (const std::string& device : devices) {
            const std::string image = box.ImagePathOf(device);
            std::filesystem::copy_file(image, image + ".cut",
                                       std::filesystem::copy_options::overwrite_existing);
        }
        bool still = true;
        for (size_t i = 0; i < devices.size(); ++i) {
            auto after = DiskWrites(box.LoopPathOf(devices[i]));
            still = still && after == before[i] && after.second == 0;
        }
        if (still) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the disks kept being written while they were copied");
}

// What a reboot empties: /tmp and /run live in memory on the appliance.
void ForgetMemoryFolders(Appliance& box) {
    for (const char* folder : {"/tmp", "/run"}) {
        for (const std::string& name : box.ListDir(folder))
            box.Remove(std::string(folder) + "/" + name);
    }
    box.WriteFile("/proc/sys/kernel/velk_install_flag", "0\n");
}

}  // namespace

CutResult CutPowerAndReboot(Appliance& box, const CutPoint& point,
                            const std::vector<std::string>& args) {
    box.Remove(kCutState);
    // What the test prepared is on the disks before the update starts.
    RunHostProgramOrThrow({"sync"});
    std::vector<std::string> command = {"-c", Driver(point.trigger), "sh"};
    if (!point.strace.empty()) {
        // The leak check of a sanitizer build cannot run in a traced process.
        std::string asan = "detect_leaks=0";
        if (const char* options = getenv("ASAN_OPTIONS")) asan += std::string(":") + options;
        command.insert(command.end(),
                       {"env", "ASAN_OPTIONS=" + asan, "strace", "-f", "-qq", "-o", kStraceLog});
        command.insert(command.end(), point.strace.begin(), point.strace.end());
    }
    command.push_back(kUpdaterPath);
    command.insert(command.end(), args.begin(), args.end());
    RunOptions options;
    options.program = "/bin/sh";
    auto run = std::async(std::launch::async, [&] { return box.Run(command, options); });

    WaitForDriverFile(box, std::string(kCutState) + "/ready", run, kPointDeadline,
                      "the power-cut driver");
    CopyDisksAtOnce(box);
    WriteHostFile(box.HostPath(std::string(kCutState) + "/copied"), "");
    RunResult driver = run.get();
    if (driver.exit_status != 0) throw std::runtime_error("driver failed: " + driver.err);

    CutResult result;
    const std::string status = box.ReadFile(std::string(kCutState) + "/status");
    result.ended_status = status.empty() ? -1 : std::stoi(status);
    // A signal injected into a child (a hook action) ends only that child.
    result.reached =
        box.Exists(std::string(kCutState) + "/reached") ||
        box.ReadFile(kStraceLog).find("+++ killed by SIGKILL +++") != std::string::npos;
    if (result.reached) result.ended_status = -1;

    for (const std::string& device : box.DevicePaths()) {
        const std::string copy = box.ImagePathOf(device) + ".cut";
        const FsKind kind = box.KindOf(device);
        if (kind == FsKind::kExt2 || kind == FsKind::kExt4) {
            result.fsck_status[device] = RunHostProgram({"e2fsck", "-fy", copy}).exit_status;
        }
        box.ReplaceDisk(device, copy);
    }
    ForgetMemoryFolders(box);
    WriteHostFile(box.HostPath("/.sandbox/resume"), "");  // pausing stand-ins pass calls on
    return result;
}

}  // namespace sandbox
