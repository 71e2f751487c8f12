#pragma once

#include <cstdint>

#include "updater/base/exit_codes.h"

// The version of an installed system: the running one (root "/") or the one on
// the root partition mounted at "/tmpRoot".
struct SYS_VERSION_INFO {
    int32_t majorversion;
    int32_t minorversion;
    int32_t versionnumber;  // majorversion * 100 + minorversion % 100
    int32_t buildnumber;
    int32_t buildphase;
    char productversion[33];
    char unique[129];  // platform identifier
    char os_name[9];
};

// The version of an update archive and the room its parts need unpacked (KB).
struct PATCH_VERSION_INFO {
    char unique[129];
    char productversion[33];
    int32_t majorversion;
    int32_t minorversion;
    int32_t buildphase;
    int32_t buildnumber;
    int32_t versionnumber;
    int64_t extractsize;
    int64_t packageextractsize;
    int64_t indexdbextractsize;
    int64_t velkhdpackimgextractsize;
};

// The readers store their refusal codes (exit_codes.h: 6 to 9) in the caller's
// code variable.
// Fills info from root + "/etc.defaults/velkinfo.conf" and root +
// "/etc.defaults/VERSION". 0, or -1 with the code set (not for missing arguments).
[[nodiscard]] int UPDTGetSysVersionInfo(const char* root, SYS_VERSION_INFO* info, int* code);

// Fills info from directory + "/VERSION". 0, or -1 with the code set.
[[nodiscard]] int UPDTGetPatchVersionInfo(const char* directory, PATCH_VERSION_INFO* info, int* code);

// An archive's VERSION file is used only when it is a non-empty regular file
// with the owner-read permission.
[[nodiscard]] bool UPDTIsUsableVersionFile(const char* path);
