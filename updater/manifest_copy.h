#pragma once

#include <string>

// Files of the archive (the current folder) copied into a folder together with
// their lines of the archive's manifest: the lines are gathered in a temporary
// manifest, which goes into the folder last, so that the folder's manifest only
// names files that are complete there. Every file goes in whole
// (UPDTInstallWholeFile). The callers choose the order of the steps and log
// their own failures.
class ManifestedCopy {
  public:
    // folder: where the files go; temp_suffix names the temporary manifest
    // "/tmp/checksum.velk.<temp_suffix>".
    ManifestedCopy(std::string folder, const char* temp_suffix);

    const std::string& folder() const { return folder_; }
    const std::string& temp_manifest() const { return temp_manifest_; }
    // The folder's manifest, where InstallManifest puts the gathered lines.
    std::string manifest() const;

    // Starts the temporary manifest empty, as a new file of this process
    // whatever stood there: false on failure.
    bool StartManifest() const;

    // Copies the archive's file into the folder under the same name, whole:
    // 0, or the failure of UPDTInstallWholeFile.
    int CopyFile(const char* file) const;

    // Appends the archive manifest's lines for name to the temporary manifest
    // ("/bin/grep -i NAME checksum.velk >> TEMP", name matched without regard to
    // case): the shell status, 0 when lines were found. *command, when given,
    // gets the line.
    int AppendLines(const char* name, std::string* command = nullptr) const;

    // Installs the temporary manifest as the folder's manifest, whole: 0 or non-zero.
    int InstallManifest() const;

  private:
    std::string folder_;
    std::string temp_manifest_;
};
