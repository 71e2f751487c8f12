#include "updater/update/checksum_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/boot/checksum_manifest.h"
#include "lib/files/durable.h"
#include "lib/files/kv_file.h"
#include "lib/log.h"
#include "lib/proc/proc.h"
#include "lib/raii.h"

namespace {

constexpr char kLogTag[] = "updater";

// The last line the checksum tool prints for name, without its line feed; ""
// when it printed nothing or failed.
std::string ToolLine(const char* name) {
    FILE* tool = VLIBCPopen(kChecksumTool, "r", "-o", "3", name, nullptr);
    if (!tool) return {};
    std::string last;
    char line[512];
    while (VLIBCProcFgets(line, sizeof(line), tool)) {
        last = line;
        if (!last.empty() && last.back() == '\n') last.pop_back();
    }
    return VLIBCPclose(tool) == 0 ? last : std::string();
}

// Replaces the manifest of folder with line: written beside it, synced,
// renamed over it, the folder synced: a short or empty manifest never stands
// beside a staged image, and a failure to write one is a failure.
bool WriteManifestWhole(const std::string& folder, const std::string& line) {
    std::string temp_name = folder + "/" + kManifestName + ".XXXXXX";
    UniqueFd out(mkostemp(temp_name.data(), O_CLOEXEC));
    if (!out) {
        VLOG_ERR("Failed to open file %s", kManifestName);
        return false;
    }
    TempPath temp(temp_name);
    const std::string manifest = folder + "/" + kManifestName;
    if (VLIBCProcWrite(out.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        VLOG_ERR("writing unequal bytes to file");
        VLOG_ERR("failed to write %s [%m]", temp_name.c_str());
        return false;
    }
    if (fchmod(out.get(), 0644) != 0 || fsync(out.get()) != 0 || ::close(out.release()) != 0) {
        VLOG_ERR("failed to sync %s [%m]", temp_name.c_str());
        return false;
    }
    if (!RenameDurably(temp_name.c_str(), manifest.c_str())) {
        VLOG_ERR("failed to put %s in place [%m]", manifest.c_str());
        return false;
    }
    return true;
}

std::string BaseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The manifest of file, listed as listed_name, into folder; shown: how the log
// names the file as listed.
bool WriteManifestOf(const char* file, const char* listed_name, const std::string& folder,
                     const std::string& shown) {
    if (!file || !VLIBCFileIsRegular(file)) {
        VLOG_ERR("%s not exists!", file ? file : "");
        return false;
    }
    const std::string path(file);
    const std::string name = BaseOf(path);

    // The tool runs in the file's folder; whatever happens, the caller's
    // current directory is given back.
    char previous_path[4096] = {};
    UniqueFd previous(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!previous || !getcwd(previous_path, sizeof(previous_path))) {
        VLOG_ERR("failed to keep the current folder [%m]");
        return false;
    }
    if (chdir(FolderOf(path).c_str()) != 0) {
        VLOG_ERR("failed to enter the folder of %s [%m]", file);
        return false;
    }
    bool back = false;
    auto go_back = [&] {
        if (!back) back = fchdir(previous.get()) == 0;
        return back;
    };
    ScopeExit restore(go_back);

    std::string tool_line = ToolLine(name.c_str());
    if (tool_line.empty()) {
        VLOG_ERR("cksum popen failed!");
        return false;
    }
    // The tool names the file as it was given: the manifest names it as listed.
    const std::string given = " " + name;
    if (tool_line.size() > given.size() && tool_line.ends_with(given)) {
        tool_line.replace(tool_line.size() - name.size(), name.size(), listed_name);
    }
    int64_t position = -1, sum = 0, size = 0;
    if (VLIBCChecksumSample(name.c_str(), &position, &sum, &size) != 0) {
        VLOG_ERR("Failed to calculate checksum of %s", file);
        return false;
    }
    if (!go_back()) {
        VLOG_ERR("Failed to chdir back to %s [%m]", previous_path);
        return false;
    }
    std::string line =
        tool_line + " " + std::to_string(size + position) + " " + std::to_string(sum) + "\n";
    if (!WriteManifestWhole(folder, line)) return false;
    VLOG_ERR("checksum of %s is written", shown.c_str());
    return true;
}

}  // namespace

bool UPDTChecksumFileWriteAs(const char* file, const char* listed_name, const char* folder) {
    return WriteManifestOf(file, listed_name, folder, std::string(folder) + "/" + listed_name);
}

bool UPDTChecksumFileWrite(const char* file) {
    if (!file) return WriteManifestOf(file, "", ".", "");
    const std::string path(file);
    return WriteManifestOf(file, BaseOf(path).c_str(), FolderOf(path), path);
}
