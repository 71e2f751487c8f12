#include "tests/sandbox/precheck_scenario.h"

#include "tests/sandbox/host_files.h"

namespace sandbox {

Texts DefaultPreCheckTexts() {
    return {
        {"not_enough_version", "Please update to %s first."},
        {"full_volume_desc", "The volume is nearly full."},
        {"ldap_with_vha_desc", "Stop the LDAP server before updating the cluster."},
        {"not_supported_pkg_for_vha", "Uninstall %s before updating the cluster."},
        {"block_new_kos_dr_desc", "Disaster recovery blocks this update."},
        {"incompatible_desc", "Incompatible packages:"},
        {"never_support_desc", "Packages no longer supported:"},
        {"update_to_docuvo3", "Tabulix will move to version 3."},
        {"update_to_docuvo3_and_replace_nimbrel",
         "Tabulix will move to version 3 and replace Nimbrel."},
    };
}

std::string PreCheckResult(const std::string& can_continue, const std::string& reason) {
    return "can_continue=" + can_continue + "\nreason=" + reason + "\n";
}

PreCheckScenario::PreCheckScenario(const VolumeSpec& archive_volume)
    : archive_dir_(archive_volume.folder + "/upd@te"), program_(archive_dir_ + "/updater") {
    // When the archive volume is mounted somewhere other than /volume1, /volume1 is removed so
    // that only the archive's volume stands.
    if (archive_volume.folder != "/volume1")
        box_.Remove("/volume1");  // the archive stands elsewhere
    AddVolume(archive_volume);
    box_.WriteFile(program_, "", 0755);  // the program is bound here when it runs
    // When program_ already equals kUpdaterPath, Run binds the binary instead, through
    // bind_updater.
    if (program_ != kUpdaterPath) box_.BindReadOnly(UpdaterBinaryPath(), program_);
    SetSystemVersion({});
    SetArchiveVersion({});
    SetTexts(DefaultPreCheckTexts());
    box_.MakeDir("/var/packages");
    SetInstalledPackages({});
}

void PreCheckScenario::SetSystemVersion(const SystemVersionSpec& system) {
    WriteSystemVersion(box_, system);
}

void PreCheckScenario::SetArchiveVersion(const ArchiveVersionSpec& archive) {
    box_.WriteFile(archive_dir_ + "/VERSION", ArchiveVersionText(archive, 1024));
}

void PreCheckScenario::SetTexts(const Texts& texts, const std::string& language) {
    std::string content;
    // Each pair becomes one line: {"k", "v"} gives k="v".
    for (const auto& [key, value] : texts) content += key + "=\"" + value + "\"\n";
    SetStringsFile(content, language);
}

void PreCheckScenario::SetStringsFile(const std::string& content, const std::string& language) {
    box_.WriteFile(archive_dir_ + "/texts/" + language + "/strings", content);
}

void PreCheckScenario::AddVolume(const VolumeSpec& volume) {
    box_.AddDevice(volume.device, FsKind::kExt4, volume.size_mib);
    box_.MountDevice(volume.device, volume.folder);
    if (!volume.location.empty()) {
        // The md number counts every row already in the table, raw rows included: the first row
        // becomes /dev/md2 and the next /dev/md3, so the default volume's row reads "/dev/md2
        // /volume1 normal none loc-internal cnr-internal".
        AddTableRow("/dev/md" + std::to_string(table_rows_.size() + 2) + " " + volume.folder +
                    " normal none " + volume.location + " cnr-internal");
    }
}

void PreCheckScenario::AddTableRow(const std::string& row) {
    table_rows_.push_back(row);
    WriteVolumeTable();
}

void PreCheckScenario::WriteVolumeTable() {
    std::string table;
    for (const std::string& row : table_rows_) table += row + "\n";
    box_.WriteFile("/run/velkstorage/volumetab", table);
}

void PreCheckScenario::SetHighAvailability(bool running, bool active) {
    // All three markers are removed first, so each call replaces the previous state instead of
    // adding to it.
    box_.Remove("/tmp/.ha.running");
    box_.Remove("/tmp/.ha.not.running");
    box_.Remove("/tmp/ha_role_active");
    if (running) box_.WriteFile("/tmp/.ha.running", "");
    if (active) box_.WriteFile("/tmp/ha_role_active", "");
}

void PreCheckScenario::SetInstalledPackages(const std::vector<std::string>& names) {
    std::string body = "[ \"$1\" = version ] || exit 1\ncase \"$2\" in\n";
    for (const std::string& name : names) body += "  " + name + ") exit 0 ;;\n";
    body += "esac\nexit 1";
    box_.InstallTool(kPackageTool, body);
}

void PreCheckScenario::EnablePackage(const std::string& name) {
    box_.WriteFile("/var/packages/" + name + "/enabled", "");
}

void PreCheckScenario::SetPackageInfo(const std::string& name, const std::string& info) {
    box_.WriteFile("/var/packages/" + name + "/INFO", info);
}

RunResult PreCheckScenario::Run(const std::vector<std::string>& args, RunOptions options) {
    options.program = program_;
    // The binary is bound at call time only when the program runs from kUpdaterPath. Otherwise the
    // constructor has already bound it read-only at program_.
    options.bind_updater = program_ == kUpdaterPath;
    return box_.Run(args, options);
}

std::vector<std::string> PreCheckScenario::PackageToolCalls() const {
    std::vector<std::string> calls;
    for (const std::string& call : box_.ToolCalls(kPackageTool)) {
        // Drops everything up to the first space, which is the tool's path. For a call with no
        // space, find returns npos, npos + 1 wraps to 0, and the whole call is kept.
        calls.push_back(call.substr(call.find(' ') + 1));
    }
    return calls;
}

}  // namespace sandbox
