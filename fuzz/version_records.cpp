// The version records of an installed system and of an update archive, and
// the upgrade-path rules that read them.
// Input: the system's velkinfo.conf, its VERSION and the archive's VERSION,
// separated by NUL bytes. The readers take the system's root and the archive
// folder as arguments; the rules write the message file and the update log at
// their fixed paths, which are private tmpfs folders here.
// Properties: a read that succeeds gives a valid record (build number not 0,
// version number above 99, texts terminated in their fields); a failed read
// gives its reader's codes.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "updater/checks/checks.h"
#include "updater/checks/version_gate.h"

namespace {

constexpr char kRoot[] = "/tmp/root";
constexpr char kArchive[] = "/tmp/archive";

template <size_t N>
bool Terminated(const char (&field)[N]) {
    return memchr(field, '\0', N) != nullptr;
}

void CheckRead(int result, int code, int32_t buildnumber, int32_t versionnumber,
               std::initializer_list<int> failure_codes) {
    if (result == 0) {
        fuzz::Check(buildnumber != 0 && versionnumber > 99, "a record read is valid");
        return;
    }
    fuzz::Check(result == -1, "a reader gives 0 or -1");
    bool known = false;
    for (int c : failure_codes) known = known || code == c;
    fuzz::Check(known, "a failed read gives its reader's code", std::to_string(code));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::EnterPrivateMounts({"/tmp", "/var/log"});
    fuzz::MakeDirs(std::string(kRoot) + "/etc.defaults");
    fuzz::MakeDirs(kArchive);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> files = fuzz::SplitAtNul(data, size, 3);
    fuzz::WriteFile(std::string(kRoot) + "/etc.defaults/velkinfo.conf", files[0]);
    fuzz::WriteFile(std::string(kRoot) + "/etc.defaults/VERSION", files[1]);
    fuzz::WriteFile(std::string(kArchive) + "/VERSION", files[2]);

    SYS_VERSION_INFO system{};
    int system_code = 0;
    int system_read = UPDTGetSysVersionInfo(kRoot, &system, &system_code);
    CheckRead(system_read, system_code, system.buildnumber, system.versionnumber,
              {UPDT_ERR_SYS_VERSION, UPDT_ERR_SYS_UNIQUE});
    fuzz::Check(Terminated(system.productversion) && Terminated(system.unique) &&
                    Terminated(system.os_name),
                "the system record's texts end in their fields");

    PATCH_VERSION_INFO patch{};
    int patch_code = 0;
    int patch_read = UPDTGetPatchVersionInfo(kArchive, &patch, &patch_code);
    CheckRead(patch_read, patch_code, patch.buildnumber, patch.versionnumber,
              {UPDT_ERR_PATCH_VERSION, UPDT_ERR_PATCH_UNIQUE});
    fuzz::Check(Terminated(patch.unique) && Terminated(patch.productversion),
                "the archive record's texts end in their fields");

    if (system_read == 0 && patch_read == 0) {
        for (int allow_old : {0, 1}) {
            for (int allow_same : {0, 1}) {
                int code = 0;
                int gate = UPDTCheckVersion(&system, &patch, allow_old, allow_same, &code);
                fuzz::Check(gate == 0 || gate == -1, "the gate gives 0 or -1");
            }
        }
        // Exercised for its safety: no answer is known to compare.
        static_cast<void>(UPDTCheckPlatform(system.unique, patch.unique));
        static_cast<void>(UPDTIntermediateVersion(system.versionnumber, system.buildnumber));
    }
    return 0;
}
