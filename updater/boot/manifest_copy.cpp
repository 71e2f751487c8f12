/*
 * Thin wrappers that route the archive's files and a temporary manifest through one FileSetChange:
 * CopyFile and StageManifest stage copies in the folder, AppendLines grows the temporary manifest
 * by grep, and Commit renames everything in staging order, so StageManifest must follow the file
 * copies for the manifest to land last.
 */
#include "updater/boot/manifest_copy.h"

#include <utility>

#include "lib/boot/checksum_manifest.h"
#include "lib/files/fresh_file.h"
#include "updater/base/shell.h"

ManifestedCopy::ManifestedCopy(std::string folder, const char* temp_suffix)
    : files_(std::move(folder)),
      temp_manifest_(std::string("/tmp/") + kManifestName + "." + temp_suffix) {}

std::string ManifestedCopy::manifest() const {
    return folder() + "/" + kManifestName;
}

bool ManifestedCopy::StartManifest() const {
    return CreateFreshFile(temp_manifest_.c_str());
}

int ManifestedCopy::CopyFile(const char* file) {
    return files_.StageCopy(file, file);
}

int ManifestedCopy::AppendLines(const char* name, std::string* command) const {
    std::string line =
        UPDTCommandLine("/bin/grep -i %s %s >> %s", {name, kManifestName, temp_manifest_});
    const int status = UPDTShellStatus(line);
    if (command) *command = std::move(line);
    return status;
}

int ManifestedCopy::StageManifest() {
    return files_.StageCopy(temp_manifest_, kManifestName);
}

int ManifestedCopy::InstallManifest() {
    const int staged = StageManifest();
    // A staging failure skips the commit and returns its status unchanged.
    if (staged != 0) return staged;
    return Commit() ? 0 : -1;
}
