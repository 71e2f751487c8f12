#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lib/raii.h"

namespace fuzz {
namespace {

constexpr char kSyslogSocket[] = "/dev/log";
// Where the namespace keeps files of its own (the dead end for syslog, the
// overlay's layers); a tmpfs mounted over itself, so it exists only inside.
constexpr char kPrivateRoot[] = "/dev/shm";
// Names a folder that stays visible although it lies under a hidden one:
// scripts/fuzz names the checkout, whose corpora, dictionaries and logs the run
// reads and writes, so that a clone under /tmp can be fuzzed too.
constexpr char kKeepVariable[] = "UPDATER_FUZZ_KEEP";

[[noreturn]] void SetupFailed(const std::string& step) {
    fprintf(stderr, "fuzz setup: %s: %s (the fuzz targets run as root)\n", step.c_str(),
            strerror(errno));
    exit(1);
}

bool IsUnder(const std::string& path, const std::string& dir) {
    return path == dir || path.starts_with(dir + "/");
}

void MountTmpfs(const std::string& dir) {
    MakeDirs(dir);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755,size=256m") != 0) {
        SetupFailed("mount tmpfs at " + dir);
    }
}

// Covers dir with a fresh tmpfs. The folder keep (empty: none) stays visible
// when it lies under dir: it is bound back at its own path inside the tmpfs.
void HideUnderTmpfs(const std::string& dir, const std::string& keep) {
    if (keep.empty() || !IsUnder(keep, dir)) {
        MountTmpfs(dir);
        return;
    }
    const UniqueFd kept(::open(keep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!kept) SetupFailed("open " + keep);
    MountTmpfs(dir);
    MakeDirs(keep);
    BindFile("/proc/self/fd/" + std::to_string(kept.get()), keep);
}

}  // namespace

void EnterPrivateMounts(const std::vector<std::string>& dirs) {
    if (unshare(CLONE_NEWNS) != 0) SetupFailed("unshare(CLONE_NEWNS)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        SetupFailed("make / private");
    }
    const char* keep_variable = getenv(kKeepVariable);
    const std::string keep = keep_variable ? keep_variable : "";
    char cwd[4096];
    if (!getcwd(cwd, sizeof(cwd))) SetupFailed("getcwd");
    std::vector<std::string> hidden = dirs;
    hidden.emplace_back(kPrivateRoot);
    for (const std::string& dir : hidden) {
        if (IsUnder(cwd, dir) && (keep.empty() || !IsUnder(cwd, keep))) {
            errno = EINVAL;
            SetupFailed(std::string("the working folder ") + cwd + " lies under " + dir +
                        " (name a folder to keep visible in " + kKeepVariable + ")");
        }
        HideUnderTmpfs(dir, keep);
    }
    struct stat st;
    if (lstat(kSyslogSocket, &st) == 0) {
        const std::string dead_end = std::string(kPrivateRoot) + "/log";
        WriteFile(dead_end, "");
        BindFile(dead_end, kSyslogSocket);
    }
}

void MakeUsrWritable() {
    const std::string layers = std::string(kPrivateRoot) + "/usr";
    MakeDirs(layers + "/upper");
    MakeDirs(layers + "/work");
    const std::string options =
        "lowerdir=/usr,upperdir=" + layers + "/upper,workdir=" + layers + "/work";
    if (mount("overlay", "/usr", "overlay", 0, options.c_str()) != 0) {
        SetupFailed("mount an overlay over /usr");
    }
}

void BindFile(const std::string& source, const std::string& target) {
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        SetupFailed("bind " + source + " at " + target);
    }
}

void MakeDirs(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            SetupFailed("mkdir " + prefix);
        }
    }
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) SetupFailed("mkdir " + path);
}

void WriteFile(const std::string& path, std::string_view content) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) SetupFailed("open " + path);
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
        if (n <= 0) SetupFailed("write " + path);
        done += static_cast<size_t>(n);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> SplitAtNul(const uint8_t* data, size_t size, size_t count) {
    std::vector<std::string> pieces(count);
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (size_t i = 0; i < count && !rest.empty(); ++i) {
        size_t nul = i + 1 < count ? rest.find('\0') : std::string_view::npos;
        pieces[i] = rest.substr(0, nul);
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    }
    return pieces;
}

void Fail(const char* what, const std::string& detail) {
    fprintf(stderr, "\nproperty broken: %s\n%s\n", what, detail.c_str());
    abort();
}

}  // namespace fuzz
