/*
 * Builds a throwaway appliance file tree under one host temporary folder and runs programs inside
 * it through bubblewrap. HostPath maps each appliance path to its host place: the /usr overlay,
 * the kernel folder, the sandbox folder or the root folder. The file, device and tool helpers all
 * go through it. The constructor mounts an overlay, so the test must already be in a private mount
 * namespace (EnterPrivateMountNamespace). Run builds the bwrap command from the folders, devices,
 * binds and progress flag as they are at that moment, so changes made before a run show up in it.
 * The destructor releases syslog, device mounts and loops, and the overlay, then deletes the tree.
 */
#include "tests/sandbox/appliance.h"

#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "tests/sandbox/binary_under_test.h"
#include "tests/sandbox/host_files.h"
#include "tests/sandbox/instant_pauses.h"

namespace sandbox {
namespace {

// The appliance's top-level folders that exist from the start.
constexpr const char* kTopFolders[] = {"etc.defaults", "etc", "tmp",     "var",
                                       "var/log",      "run", "volume1", "initrd"};

// Kernel files of the appliance with their contents at the start.
constexpr std::pair<const char*, const char*> kKernelFiles[] = {
    {"velk_install_flag", "0\n"},
    {"velk_hw_version", "KX-400\n"},
    {"velk_serial", "1930PQN012345\n"},
    {"velk_internal_netif_num", "2\n"},
    {"velk_mac_addresses", "00:11:32:aa:bb:01\n00:11:32:aa:bb:02\n"},
};

// Where a run that records the progress leaves the program's writes.
constexpr char kProgressTrace[] = "progress.trace";

// /bin, /sbin and /lib are links into /usr, as on the host.
constexpr std::pair<const char*, const char*> kUsrLinks[] = {
    {"/bin", "/usr/bin"}, {"/sbin", "/usr/sbin"}, {"/lib", "/usr/lib"}, {"/lib64", "/usr/lib64"}};

// substr clamps to the text's length, so a prefix longer than the text compares unequal instead of
// throwing.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Removes a tree without ever crossing into another file system, so that a
// mount still in place is left alone rather than emptied.
void RemoveTree(const std::string& path) {
    // FTW_PHYS removes links themselves rather than what they point to; 64 caps the descriptors
    // nftw keeps open while walking.
    nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int type, struct FTW*) {
            // With FTW_DEPTH a folder is reported as FTW_DP only after its contents, so rmdir
            // finds it empty.
            if (type == FTW_DP) {
                rmdir(p);
            } else {
                unlink(p);
            }
            // Returning 0 keeps the walk going past entries that fail to go away; failures are not
            // reported.
            return 0;
        },
        64, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

std::string TempRoot() {
    const char* tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp rewrites the six X's in place, which is why the
    // string's own buffer is passed and then returned.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/appliance.XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::string Basename(std::string_view path) {
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

void EnterPrivateMountNamespace() {
    if (unshare(CLONE_NEWNS) != 0) throw std::runtime_error("unshare(CLONE_NEWNS) failed");
    // After unshare the new namespace still shares propagation with the host's. Making "/"
    // recursively private keeps later mounts from reaching the host.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        throw std::runtime_error("cannot make the mount tree private");
    }
}

// top_ is declared before root_ and usr_, so it is already set when they are built from it.
Appliance::Appliance() : top_(TempRoot()), root_(top_ + "/root"), usr_(top_ + "/usr") {
    for (const char* folder : kTopFolders) MakeHostDirs(root_ + "/" + folder);
    // chmod is not trimmed by the umask, so /tmp really gets the sticky, world-writable mode of a
    // real /tmp.
    chmod((root_ + "/tmp").c_str(), 01777);
    for (const auto& [name, content] : kKernelFiles) {
        WriteHostFile(top_ + "/kernel/" + name, content, 0644);
    }
    // /.sandbox/calls receives the call records that InstallTool scripts append.
    MakeHostDirs(top_ + "/sandbox/calls");

    MakeHostDirs(usr_);
    MakeHostDirs(top_ + "/usr-upper");
    MakeHostDirs(top_ + "/usr-work");
    // The host /usr is the read-only lower layer. Every write to usr_ lands in usr-upper, so the
    // host's /usr is never changed.
    std::string options =
        "lowerdir=/usr,upperdir=" + top_ + "/usr-upper,workdir=" + top_ + "/usr-work";
    if (mount("overlay", usr_.c_str(), "overlay", 0, options.c_str()) != 0) {
        throw std::runtime_error("cannot mount the /usr overlay: " + std::string(strerror(errno)) +
                                 " (is the test in its private mount namespace?)");
    }
    // The destructor unmounts usr_ only when this is set.
    usr_mounted_ = true;
    MakeHostDirs(usr_ + "/velk");
    WriteHostFile(HostPath("/usr/bin/cksum"), ReadHostFile(SANDBOX_CKSUM_STANDIN), 0755);

    // The socket lives on the host at top_/log.sock; runs with bind_syslog bind it at /dev/log.
    syslog_ = std::make_unique<SyslogCapture>(top_ + "/log.sock");
}

Appliance::~Appliance() {
    // Device declares mounts after loop, so clearing devices_ unmounts each device before its loop
    // goes. The lazy overlay unmount comes before RemoveTree, and FTW_MOUNT keeps the walk out of
    // anything still mounted.
    syslog_.reset();
    devices_.clear();
    if (usr_mounted_) umount2(usr_.c_str(), MNT_DETACH);
    RemoveTree(top_);
}

// Examples: "/bin/sh" matches the /bin link and becomes "/usr/bin/sh", then usr_ + "/bin/sh";
// "/proc/sys/kernel/velk_serial" becomes top_ + "/kernel/velk_serial"; "/etc/hosts" becomes root_
// + "/etc/hosts".
std::string Appliance::HostPath(std::string_view inside) const {
    if (!StartsWith(inside, "/")) throw std::invalid_argument("not an absolute path");
    for (const auto& [link, target] : kUsrLinks) {
        // Requiring the slash keeps "/library" from matching "/lib"; the remainder after the link
        // name is kept and resolved again.
        if (inside == link || StartsWith(inside, std::string(link) + "/")) {
            return HostPath(std::string(target) + std::string(inside.substr(strlen(link))));
        }
    }
    if (inside == "/usr" || StartsWith(inside, "/usr/")) {
        // substr(4) drops "/usr", so "/usr" itself maps to usr_ and "/usr/velk" to usr_ + "/velk".
        return usr_ + std::string(inside.substr(4));
    }
    constexpr std::string_view kKernel = "/proc/sys/kernel";
    if (inside == kKernel || StartsWith(inside, std::string(kKernel) + "/")) {
        return top_ + "/kernel" + std::string(inside.substr(kKernel.size()));
    }
    if (StartsWith(inside, "/.sandbox")) return top_ + "/sandbox" + std::string(inside.substr(9));
    // bwrap creates /dev and /proc afresh at run time (--dev, --proc), so paths under them have no
    // host folder, apart from the kernel folder handled above.
    if (StartsWith(inside, "/dev/") || StartsWith(inside, "/proc/")) {
        throw std::invalid_argument("no host path for " + std::string(inside));
    }
    return root_ + std::string(inside);
}

void Appliance::WriteFile(std::string_view inside, std::string_view content, mode_t mode) {
    WriteHostFile(HostPath(inside), content, mode);
}

std::string Appliance::ReadFile(std::string_view inside) const {
    return ReadHostFile(HostPath(inside));
}

bool Appliance::Exists(std::string_view inside) const {
    struct stat st;
    // lstat does not follow the last link, so a dangling link still counts as existing.
    return lstat(HostPath(inside).c_str(), &st) == 0;
}

void Appliance::MakeDir(std::string_view inside, mode_t mode) {
    MakeHostDirs(HostPath(inside), mode);
}

void Appliance::Remove(std::string_view inside) {
    std::string path = HostPath(inside);
    struct stat st;
    // A path that is already missing is not an error.
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        // Folders go through RemoveTree, so a device that MountDevice mounted inside them is left
        // unemptied.
        RemoveTree(path);
    } else {
        ::unlink(path.c_str());
    }
}

void Appliance::Symlink(std::string_view target, std::string_view inside) {
    std::string path = HostPath(inside);
    // Parent folders are created first. Any old file or link is unlinked so symlink does not fail
    // because the name is taken.
    MakeHostDirs(path.substr(0, path.rfind('/')));
    ::unlink(path.c_str());
    if (symlink(std::string(target).c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot create link " + path);
    }
}

std::vector<std::string> Appliance::ListDir(std::string_view inside) const {
    return ListHostDir(HostPath(inside));
}

void Appliance::SetNetworkInstall(bool network_install) {
    if (network_install) {
        // Remove deletes /initrd with its contents; MakeDir brings it back empty.
        Remove("/initrd");
    } else {
        MakeDir("/initrd");
    }
}

void Appliance::AddDevice(std::string_view inside, FsKind kind, int size_mib) {
    Device device;
    // The image is named after the last path component: "/dev/velkboot2" is backed by top_ +
    // "/velkboot2.img".
    device.image = top_ + "/" + Basename(inside) + ".img";
    device.kind = kind;
    MakeImage(device.image, size_mib, kind);
    device.loop = std::make_unique<LoopDevice>(device.image);
    // Adding a path that already has a device replaces the old Device, which destroys its loop and
    // mounts.
    devices_[std::string(inside)] = std::move(device);
}

const Appliance::Device& Appliance::DeviceAt(std::string_view inside) const {
    // devices_ uses std::less<>, so find takes the string_view without building a string.
    auto it = devices_.find(inside);
    if (it == devices_.end()) throw std::invalid_argument("no device " + std::string(inside));
    return it->second;
}

Appliance::Device& Appliance::DeviceAt(std::string_view inside) {
    auto it = devices_.find(inside);
    if (it == devices_.end()) throw std::invalid_argument("no device " + std::string(inside));
    return it->second;
}

std::string Appliance::LoopPathOf(std::string_view inside) const {
    return DeviceAt(inside).loop->path();
}

void Appliance::WithDeviceFiles(std::string_view inside,
                                const std::function<void(const std::string&)>& fn, bool read_only) {
    const Device& device = DeviceAt(inside);
    // The host mount folder is named after the device, such as top_ + "/mnt-velkboot2".
    std::string dir = top_ + "/mnt-" + Basename(inside);
    MakeHostDirs(dir);
    {
        // The inner scope ends the HostMount, and with it the mount, before rmdir removes the
        // folder.
        HostMount mounted(device.loop->path(), dir, device.kind, read_only);
        fn(dir);
    }
    rmdir(dir.c_str());
}

void Appliance::MountDevice(std::string_view inside, std::string_view folder, bool read_only) {
    Device& device = DeviceAt(inside);
    // The folder is mounted on the host inside root_, where each run's bind of that top-level
    // folder picks it up.
    std::string dir = HostPath(folder);
    MakeHostDirs(dir);
    device.mounts.push_back(
        std::make_unique<HostMount>(device.loop->path(), dir, device.kind, read_only));
    // mount_points outlives the mounts so that ReplaceDisk can mount the same folders again with
    // the same read-only flags.
    device.mount_points.emplace_back(dir, read_only);
}

std::vector<std::string> Appliance::DevicePaths() const {
    std::vector<std::string> paths;
    // devices_ is a std::map, so the paths come out sorted.
    for (const auto& [inside, device] : devices_) paths.push_back(inside);
    return paths;
}

bool Appliance::DeviceMounted(std::string_view inside) const {
    return !DeviceAt(inside).mount_points.empty();
}

std::string Appliance::ImagePathOf(std::string_view inside) const {
    return DeviceAt(inside).image;
}

FsKind Appliance::KindOf(std::string_view inside) const {
    return DeviceAt(inside).kind;
}

void Appliance::ReplaceDisk(std::string_view inside, const std::string& image) {
    Device& device = DeviceAt(inside);
    // The mounts must go before the loop, and the loop before the rename, so nothing still holds
    // the old image.
    device.mounts.clear();
    device.loop.reset();
    // rename replaces device.image in one step; image must be on the same file system as top_ for
    // rename to succeed.
    if (rename(image.c_str(), device.image.c_str()) != 0) {
        throw std::runtime_error("cannot move " + image + " over " + device.image);
    }
    device.loop = std::make_unique<LoopDevice>(device.image);
    for (const auto& [dir, read_only] : device.mount_points) {
        device.mounts.push_back(
            std::make_unique<HostMount>(device.loop->path(), dir, device.kind, read_only));
    }
}

void Appliance::InstallTool(std::string_view inside, std::string_view body) {
    // Each call appends one line, $0 and then every argument after a single space, to
    // /.sandbox/calls/<basename>; then body runs. Tools that share a basename share one record
    // file.
    std::string script =
        "#!/bin/sh\n{ printf '%s' \"$0\"; for a in \"$@\"; do printf ' %s' \"$a\"; "
        "done; printf '\\n'; } >> /.sandbox/calls/" +
        Basename(inside) + "\n" + std::string(body) + "\n";
    WriteFile(inside, script, 0755);
}

std::vector<std::string> Appliance::ToolCalls(std::string_view inside) const {
    std::vector<std::string> calls;
    // The sandbox's /.sandbox is top_/sandbox on the host, so the records are read straight from
    // there.
    std::stringstream text(ReadHostFile(top_ + "/sandbox/calls/" + Basename(inside)));
    for (std::string line; std::getline(text, line);) calls.push_back(line);
    return calls;
}

void Appliance::BindReadOnly(const std::string& host, std::string_view inside) {
    read_only_binds_.emplace_back(host, std::string(inside));
}

std::vector<std::string> Appliance::BwrapArguments(const RunOptions& options) const {
    // As root, bubblewrap keeps every capability unless told to drop some.
    std::vector<std::string> args = {"bwrap",         "--unshare-ipc", "--unshare-pid",
                                     "--unshare-net", "--unshare-uts", "--die-with-parent",
                                     "--clearenv",    "--setenv",      "PATH",
                                     options.path_env};
    for (const std::string& capability : options.drop_capabilities) {
        args.insert(args.end(), {"--cap-drop", capability});
    }
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = getenv(name)) args.insert(args.end(), {"--setenv", name, value});
    }
    if (record_progress_) {
        // LeakSanitizer cannot stop a process that strace traces.
        const char* asan = getenv("ASAN_OPTIONS");
        // This later --setenv overrides the copy made just above; ":detect_leaks=0" is appended to
        // whatever the test had.
        args.insert(args.end(), {"--setenv", "ASAN_OPTIONS",
                                 std::string(asan ? asan : "") + ":detect_leaks=0"});
    }
    // The writable /usr/velk bind comes after the read-only /usr, so it lies on top of it.
    args.insert(args.end(), {"--ro-bind", usr_, "/usr", "--bind", usr_ + "/velk", "/usr/velk"});
    for (const auto& [link, target] : kUsrLinks) {
        // The targets lose their leading slash, giving relative links such as /bin -> usr/bin.
        args.insert(args.end(), {"--symlink", std::string(target).substr(1), link});
    }
    // The kernel folder is bound after --proc, so it lands over /proc/sys/kernel inside the fresh
    // proc.
    args.insert(args.end(), {"--dev", "/dev", "--proc", "/proc", "--bind", top_ + "/kernel",
                             "/proc/sys/kernel"});
    // Every top-level folder of root_ is bound, including ones a test added with MakeDir or
    // WriteFile.
    for (const std::string& name : ListDir("/")) {
        args.insert(args.end(), {"--bind", root_ + "/" + name, "/" + name});
    }
    args.insert(args.end(), {"--bind", top_ + "/sandbox", "/.sandbox"});
    for (const auto& [inside, device] : devices_) {
        // --dev-bind after --dev puts each host loop device at its appliance path inside the fresh
        // /dev.
        args.insert(args.end(), {"--dev-bind", device.loop->path(), inside});
    }
    if (options.bind_syslog) args.insert(args.end(), {"--bind", syslog_->path(), "/dev/log"});
    if (options.bind_updater) {
        args.insert(args.end(), {"--ro-bind", UpdaterBinaryPath(), kUpdaterPath});
    }
    for (const auto& [host, inside] : read_only_binds_) {
        args.insert(args.end(), {"--ro-bind", host, inside});
    }
    // --chdir is the last bwrap option; Run appends the command after it.
    args.insert(args.end(), {"--chdir", options.cwd});
    return args;
}

RunResult Appliance::Run(const std::vector<std::string>& args, const RunOptions& options) {
    // The updater is bound over a file at kUpdaterPath, so an empty placeholder is made in the
    // root tree first.
    if (options.bind_updater && !Exists(kUpdaterPath)) WriteFile(kUpdaterPath, "", 0755);
    std::vector<std::string> command = BwrapArguments(options);
    if (!options.before.empty() || !options.after.empty()) {
        // The shell runs "$@", which holds the program and its arguments after "sh" as $0, then
        // after, or ":" when after is empty, and exits with the program's status. With before
        // "mkdir /x" and no after the script is: mkdir /x, newline, "$@"; status=$?; :; exit
        // $status.
        std::string script = "\"$@\"; status=$?; " +
                             (options.after.empty() ? std::string(":") : options.after) +
                             "; exit $status";
        if (!options.before.empty()) script = options.before + "\n" + script;
        command.insert(command.end(), {"/bin/sh", "-c", script, "sh"});
    }
    // The tracer goes after the shell wrapper, so strace starts the program itself and the before
    // and after commands run untraced.
    if (record_progress_) {
        const std::vector<std::string> tracer = ProgressTracer();
        command.insert(command.end(), tracer.begin(), tracer.end());
    }
    command.push_back(options.program);
    command.insert(command.end(), args.begin(), args.end());
    if (options.instant_pauses) {
        // bubblewrap reads the filter from a descriptor: the shell opens it.
        const std::string filter = top_ + "/instant-pauses.bpf";
        WriteInstantPausesFilter(filter);
        // This goes at position 1, right after "bwrap", so it stays a bwrap option. The outer
        // shell then opens the filter, passed as $0, on descriptor 9 and execs the bwrap command
        // held in "$@".
        command.insert(command.begin() + 1, {"--seccomp", "9"});
        command.insert(command.begin(), {"/bin/sh", "-c", "exec \"$@\" 9<\"$0\"", filter});
    }
    return RunHostProgram(command, options.timeout, "", options.stderr_fd);
}

// The writes of the program itself (not its children), with the path behind
// each descriptor, appended to the trace as they happen.
std::vector<std::string> Appliance::ProgressTracer() const {
    // -A appends across runs to the file RecordProgress emptied, and -y prints each descriptor's
    // path. -s 64 cuts strings longer than 64 bytes, so a longer record would be cut too. The -o
    // path is inside the sandbox, at top_/sandbox on the host.
    return {"/usr/bin/strace",
            "-qq",
            "-A",
            "-o",
            std::string("/.sandbox/") + kProgressTrace,
            "-e",
            "trace=write,pwrite64",
            "-e",
            "signal=none",
            "-y",
            "-s",
            "64"};
}

void Appliance::RecordProgress() {
    ::unlink((top_ + "/sandbox/" + kProgressTrace).c_str());
    record_progress_ = true;
}

std::vector<std::string> Appliance::ProgressRecords() {
    // write(3</tmp/update.progress>, "A:10:      ", 11) = 11, or pwrite64(...,
    // 0), or a write into the new file that replaces the old one, named
    // /tmp/update.progress.XXXXXX until its rename.
    static const std::regex kRecordWrite(
        R"re(^(?:write|pwrite64)\(\d+</tmp/update\.progress(?:\.\w{6})?>, "([^"]*)")re");
    std::vector<std::string> records;
    std::stringstream trace(ReadHostFile(top_ + "/sandbox/" + kProgressTrace));
    for (std::string line; std::getline(trace, line);) {
        std::smatch match;
        // Writes to other files, and other lines, are skipped.
        if (!std::regex_search(line, match, kRecordWrite)) continue;
        // A record ends at its second colon: "C:70:      ".
        const std::string text = match[1];
        // Example: "A:10:      " has colons at 1 and 4, giving "A:10". Text without a second colon
        // is kept whole because find returns npos.
        records.push_back(text.substr(0, text.find(':', text.find(':') + 1)));
    }
    return records;
}

std::string Appliance::Progress() const {
    return ReadFile("/tmp/update.progress");
}

std::string Appliance::MessageFile() const {
    return ReadFile("/tmp/update.message");
}

std::string Appliance::UpdateLogText() const {
    return ReadFile("/var/log/velkupdate.log");
}

std::vector<std::string> Appliance::UpdateLog() const {
    std::vector<std::string> messages;
    std::stringstream text(UpdateLogText());
    for (std::string line; std::getline(text, line);) {
        size_t tab = line.find('\t');
        // "time<TAB>message" becomes "message"; only the first tab counts, and lines without a tab
        // are kept whole.
        messages.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return messages;
}

}  // namespace sandbox
