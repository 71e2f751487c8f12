#pragma once

#include <string>

#include "updater/boot/file_install.h"

// Files of the archive (the current folder) copied into a folder together with
// their lines of the archive's manifest: the lines are gathered in a temporary
// manifest, which goes into the folder last, so that the folder's manifest only
// names files that are complete there. The files and the manifest are one
// FileSetChange: staged beside their names, then renamed in one burst with the
// manifest last. The callers choose the order of the steps and log their own
// failures.
class ManifestedCopy {
  public:
    // folder: where the files go; temp_suffix names the temporary manifest
    // "/tmp/checksum.velk.<temp_suffix>".
    ManifestedCopy(std::string folder, const char* temp_suffix);

    [[nodiscard]] const std::string& folder() const { return files_.folder(); }
    [[nodiscard]] const std::string& temp_manifest() const { return temp_manifest_; }
    // The folder's manifest, where InstallManifest puts the gathered lines.
    [[nodiscard]] std::string manifest() const;

    // Starts the temporary manifest empty, as a new file of this process
    // whatever stood there: false on failure.
    [[nodiscard]] bool StartManifest() const;

    // Stages a copy of the archive's file for the folder under the same name:
    // 0, or the failure of FileSetChange::StageCopy.
    [[nodiscard]] int CopyFile(const char* file);

    // Appends the archive manifest's lines for name to the temporary manifest
    // ("/bin/grep -i NAME checksum.velk >> TEMP", name matched without regard to
    // case): the shell status, 0 when lines were found. *command, when given,
    // gets the line.
    [[nodiscard]] int AppendLines(const char* name, std::string* command = nullptr) const;

    // Stages the temporary manifest as the folder's manifest: 0, or the failure
    // of FileSetChange::StageCopy.
    [[nodiscard]] int StageManifest();

    // Puts the staged files (and the manifest, last) in place: true when done.
    [[nodiscard]] bool Commit() { return files_.Commit(); }

    // StageManifest, then Commit: 0, or non-zero.
    [[nodiscard]] int InstallManifest();

  private:
    FileSetChange files_;
    std::string temp_manifest_;
};
