#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/sandbox/devices.h"
#include "tests/sandbox/host_process.h"
#include "tests/sandbox/syslog_capture.h"

namespace sandbox {

// Where the appliance keeps the updater: it is started from the archive folder.
inline constexpr char kUpdaterPath[] = "/volume1/upd@te/updater";

struct RunOptions {
    std::string program = kUpdaterPath;  // a path, or a bare name found through PATH
    std::string cwd = "/";
    std::string path_env = "/usr/sbin:/usr/bin:/sbin:/bin";
    std::string before;        // shell command run in the same sandbox before the program
    std::string after;         // shell command run in the same sandbox after the program
    bool bind_syslog = true;   // false: /dev/log is left for the program to create
    bool bind_updater = true;  // the built updater at kUpdaterPath
    std::vector<std::string> drop_capabilities;  // such as "CAP_DAC_OVERRIDE"
    bool instant_pauses = false;  // every sleep in the sandbox returns at once (instant_pauses.h)
    std::chrono::seconds timeout{600};
    int stderr_fd = -1;  // a descriptor of the test given as standard error (-1: captured)
};

using RunResult = ProcessResult;

// A throwaway appliance. Its folders live on the host under one temporary
// folder; a run starts the real program in fresh bubblewrap namespaces (mount,
// PID, IPC, network) where those folders stand at their real paths: every
// top-level folder of the appliance root (/etc.defaults, /etc, /tmp, /var, /run,
// /volume1, /initrd, and any a test adds), the host's /usr read-only under a
// layer that holds the tool stand-ins and a writable /usr/velk, a folder over
// /proc/sys/kernel, loop devices at the device paths of the appliance, and a
// syslog socket at /dev/log.
class Appliance {
  public:
    Appliance();
    Appliance(const Appliance&) = delete;
    Appliance& operator=(const Appliance&) = delete;
    ~Appliance();

    // Host path of a path of the appliance.
    std::string HostPath(std::string_view inside) const;

    void WriteFile(std::string_view inside, std::string_view content, mode_t mode = 0644);
    std::string ReadFile(std::string_view inside) const;  // "" when missing
    bool Exists(std::string_view inside) const;           // without following a last link
    void MakeDir(std::string_view inside, mode_t mode = 0755);
    void Remove(std::string_view inside);
    void Symlink(std::string_view target, std::string_view inside);
    std::vector<std::string> ListDir(std::string_view inside) const;  // sorted names

    // Without /initrd the program sees the network-install environment.
    void SetNetworkInstall(bool network_install);

    // A block device at a path of the appliance (such as "/dev/velkboot2"),
    // backed by an image of size_mib MiB with an empty file system of kind.
    void AddDevice(std::string_view inside, FsKind kind, int size_mib);
    // The host's loop device behind it.
    std::string LoopPathOf(std::string_view inside) const;
    // Mounts the device on the host for fn to fill or inspect (path = its root).
    void WithDeviceFiles(std::string_view inside, const std::function<void(const std::string&)>& fn,
                         bool read_only = false);
    // Keeps the device mounted at a folder of the appliance for every run (a
    // real file system at /volume1, say).
    void MountDevice(std::string_view inside, std::string_view folder, bool read_only = false);

    // The appliance's devices (paths inside) and the host image file behind one.
    std::vector<std::string> DevicePaths() const;
    // Whether the device stays mounted at a folder of the appliance (MountDevice).
    bool DeviceMounted(std::string_view inside) const;
    std::string ImagePathOf(std::string_view inside) const;
    FsKind KindOf(std::string_view inside) const;
    // Puts the host image file image in place of the device's disk: its mounts
    // are released, the image moved over the device's own, and the device and
    // its mounts set up again over it.
    void ReplaceDisk(std::string_view inside, const std::string& image);

    // Replaces or adds a program with a shell script. Every call is recorded
    // ("<path> <arg> <arg>...") before the body runs.
    void InstallTool(std::string_view inside, std::string_view body);
    std::vector<std::string> ToolCalls(std::string_view inside) const;

    // A host file bound read-only at a path of the appliance for every run.
    void BindReadOnly(const std::string& host, std::string_view inside);

    RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {});

    // Keeps every record the program writes to /tmp/update.progress from now
    // on: later runs start the program under strace, which logs its writes
    // (each write is one record, in place or into a new file that replaces
    // the old one) to /.sandbox/progress.trace as they happen.
    void RecordProgress();
    // The records written since RecordProgress, such as "A:10", in order.
    std::vector<std::string> ProgressRecords();

    // The status channels.
    std::string Progress() const;                // bytes of /tmp/update.progress
    std::string MessageFile() const;             // text of /tmp/update.message
    std::vector<std::string> UpdateLog() const;  // messages, time field removed
    std::string UpdateLogText() const;           // the file as it is
    SyslogCapture& Syslog() { return *syslog_; }

  private:
    struct Device {
        std::string image;
        FsKind kind;
        std::unique_ptr<LoopDevice> loop;
        // Folders (host paths) it stays mounted at; the mounts go before the loop.
        std::vector<std::pair<std::string, bool>> mount_points;  // folder, read-only
        std::vector<std::unique_ptr<HostMount>> mounts;
    };
    std::vector<std::string> BwrapArguments(const RunOptions& options) const;
    std::vector<std::string> ProgressTracer() const;
    const Device& DeviceAt(std::string_view inside) const;
    Device& DeviceAt(std::string_view inside);

    std::string top_;   // host temporary folder
    std::string root_;  // appliance root: one folder per top-level folder
    std::string usr_;   // merged /usr (host /usr below, stand-ins above)
    bool usr_mounted_ = false;
    std::map<std::string, Device, std::less<>> devices_;
    std::vector<std::pair<std::string, std::string>> read_only_binds_;
    std::unique_ptr<SyslogCapture> syslog_;
    bool record_progress_ = false;
};

// The test process's mounts go into a mount namespace of its own, so they
// vanish with it whatever happens. Call first thing in main, before any thread.
void EnterPrivateMountNamespace();

}  // namespace sandbox
