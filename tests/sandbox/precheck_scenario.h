#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/sandbox/appliance.h"
#include "tests/sandbox/update_scenario.h"

namespace sandbox {

// A data volume: a real ext4 file system mounted at folder and, unless
// location is empty, listed in the volume table at that location
// ("loc-internal", "loc-eunit", "loc-usb", ...).
struct VolumeSpec {
    std::string device;
    std::string folder;
    int size_mib = 16;
    std::string location = "loc-internal";
};

// Texts of an archive's strings file, in file order.
using Texts = std::vector<std::pair<std::string, std::string>>;

// Every text the pre-check reads, with the "%s" where the format texts take
// their argument.
Texts DefaultPreCheckTexts();

// The appliance of a pre-check test: an update archive unpacked in "upd@te"
// on a data volume (by default an internal volume at /volume1), the program
// started from there as "updater -p", the running system at build 42218,
// the strings file texts/enu/strings holding every text, a volume table, an
// empty folder of packages and a package tool that finds no package
// installed. Nothing to report: the pre-check ends with 0.
class PreCheckScenario {
  public:
    explicit PreCheckScenario(const VolumeSpec& archive_volume = {"/dev/vol1", "/volume1", 64});
    PreCheckScenario(const PreCheckScenario&) = delete;
    PreCheckScenario& operator=(const PreCheckScenario&) = delete;

    Appliance& box() { return box_; }
    const std::string& ArchiveDir() const { return archive_dir_; }

    void SetSystemVersion(const SystemVersionSpec& system);
    void SetArchiveVersion(const ArchiveVersionSpec& archive);

    // The strings file of language: key="value" lines, or its raw content.
    void SetTexts(const Texts& texts, const std::string& language = "enu");
    void SetStringsFile(const std::string& content, const std::string& language = "enu");

    // Mounts a volume and adds its row to the volume table.
    void AddVolume(const VolumeSpec& volume);
    // Adds a raw row to the volume table (a volume that need not exist).
    void AddTableRow(const std::string& row);

    // High-availability state of this node.
    void SetHighAvailability(bool running, bool active);
    // Packages for which the package tool's "version NAME" succeeds.
    void SetInstalledPackages(const std::vector<std::string>& names);
    // A package folder with its "enabled" marker.
    void EnablePackage(const std::string& name);
    // A package folder with an INFO file holding this version line (raw).
    void SetPackageInfo(const std::string& name, const std::string& info);

    // "updater -p" (or other arguments) from the archive folder; options
    // other than the program and its binding are the caller's.
    RunResult Run(const std::vector<std::string>& args = {"-p"}, RunOptions options = {});

    // Bytes of the result file ("" when missing).
    std::string Result() const { return box_.ReadFile(kResultFile); }
    // The calls of the package tool, without the tool's path.
    std::vector<std::string> PackageToolCalls() const;

    static constexpr char kResultFile[] = "/tmp/customized_reason";
    static constexpr char kPackageTool[] = "/usr/velk/bin/velkpkg";

  private:
    void WriteVolumeTable();

    Appliance box_;
    std::string archive_dir_;
    std::string program_;
    std::vector<std::string> table_rows_;
};

// The result file as the pre-check writes it.
std::string PreCheckResult(const std::string& can_continue, const std::string& reason);

}  // namespace sandbox
