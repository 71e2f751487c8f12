/*
 * Installs a file by copying it beside the target under a .part name, syncing it and renaming it
 * over the target.
 */
#include "updater/file_install.h"

#include <unistd.h>

#include "lib/durable.h"
#include "lib/proc.h"

std::string UPDTPartialName(const std::string& target) {
    return target + ".part";
}

int UPDTInstallWholeFile(const std::string& source, const std::string& target) {
    const std::string partial = UPDTPartialName(target);
    unlink(partial.c_str());
    int status =
        VLIBCProcExecl("/bin/cp", VLIBC_COPY_FLAGS, "-f", source.c_str(), partial.c_str(), nullptr);
    if (status == 0 && SyncFile(partial.c_str()) &&
        RenameDurably(partial.c_str(), target.c_str())) {
        return 0;
    }
    unlink(partial.c_str());
    // -1 is returned when the copy succeeded but the sync or the rename failed.
    return status != 0 ? status : -1;
}
