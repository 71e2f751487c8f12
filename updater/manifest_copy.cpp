/*
 * Copies named files into a folder and rebuilds the folder's manifest. StartManifest creates a
 * fresh temporary file under /tmp. Each AppendLines then adds the manifest lines that mention a
 * name, and InstallManifest puts the result whole into the folder.
 */
#include "updater/manifest_copy.h"

#include <utility>

#include "lib/boot/checksum_manifest.h"
#include "lib/fresh_file.h"
#include "updater/file_install.h"
#include "updater/shell.h"

ManifestedCopy::ManifestedCopy(std::string folder, const char* temp_suffix)
    : folder_(std::move(folder)),
      temp_manifest_(std::string("/tmp/") + kManifestName + "." + temp_suffix) {}

std::string ManifestedCopy::manifest() const {
    return folder_ + "/" + kManifestName;
}

bool ManifestedCopy::StartManifest() const {
    return CreateFreshFile(temp_manifest_.c_str());
}

int ManifestedCopy::CopyFile(const char* file) const {
    return UPDTInstallWholeFile(file, folder_ + "/" + file);
}

int ManifestedCopy::AppendLines(const char* name, std::string* command) const {
    // The manifest that grep reads is the one in the working directory, and the match ignores
    // case.
    std::string line =
        UPDTCommandLine("/bin/grep -i %s %s >> %s", {name, kManifestName, temp_manifest_});
    const int status = UPDTShellStatus(line);
    if (command) *command = std::move(line);
    return status;
}

int ManifestedCopy::InstallManifest() const {
    return UPDTInstallWholeFile(temp_manifest_, manifest());
}
