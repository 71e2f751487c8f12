#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "updater/base/exit_codes.h"

// Whether an archive may be installed: the version records of the running
// system, of a system on disk and of the archive, the upgrade-path rules with
// their refusal messages, the room on the system partition and the volume,
// the data-volume rule, and the system partition mounted at /tmpRoot. The
// update, the pre-check and the boot media use what this header declares; the
// rest of the folder is its own. The -d mode is here.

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
[[nodiscard]] int UPDTGetPatchVersionInfo(const char* directory, PATCH_VERSION_INFO* info,
                                          int* code);

// An archive's VERSION file is used only when it is a non-empty regular file
// with the owner-read permission.
[[nodiscard]] bool UPDTIsUsableVersionFile(const char* path);

// The last build that may not be updated directly.
inline constexpr int kMinimumBuildExclusive = 7320;

// The version a system too old for a direct update must reach first, such as
// "5.2-5565", from its versionnumber and buildnumber.
[[nodiscard]] const char* UPDTIntermediateVersion(int versionnumber, int buildnumber);

// The platform rule: 0 when the identifiers agree ignoring case over at most
// 128 characters, else UPDT_ERR_PLATFORM with the mismatch logged.
[[nodiscard]] int UPDTCheckPlatform(const char* system_unique, const char* patch_unique);

// The room an unpacked archive leaves spare, in KB: on the system partition
// beyond the unpacked image, and on the volume beyond all the archive unpacks
// for the image to be decompressed there rather than moved.
inline constexpr int64_t kSpareRoomKb = 10240;

// Whether the archive in the working folder fits and may be installed: 0, or
// the refusal code. Fills patch from the archive's VERSION. In the
// network-install environment the system already on disk is checked too, and
// /tmpRoot is unmounted on every way out.
[[nodiscard]] int CheckPackageSize(int network_install, PATCH_VERSION_INFO* patch);

// The data-volume rule, applied by the capacity check of an update run and by
// the pre-check: an internal volume must have more than twice the packages'
// size free, unless every read-write mount point under "/volume" is external
// (none at all included). caller names the check in the log lines, which go
// out under log_tag. When internal volumes exist but none has room, no_room
// (if given) runs with the space needed in KB before the closing line. true
// when the rule passes; a volume list that cannot be made fails it.
[[nodiscard]] bool UPDTDataVolumeRule(int64_t packages_kb, const char* caller, const char* log_tag,
                                      void (*no_room)(uint64_t need_kb) = nullptr);

// The system partition mounted at "/tmpRoot" for the life of the owner. When
// the owner goes, "/tmpRoot" is unmounted (UPDTUmount): after a successful
// Mount(), or on every way out for an owner made with kOnEveryExit, which the
// checks use that clear "/tmpRoot" whether or not their mount worked or was
// tried at all.
class MountedSystemPartition {
  public:
    enum class Release { kAfterMount, kOnEveryExit };

    explicit MountedSystemPartition(Release release) : unmount_(release == Release::kOnEveryExit) {}
    MountedSystemPartition(const MountedSystemPartition&) = delete;
    MountedSystemPartition& operator=(const MountedSystemPartition&) = delete;
    ~MountedSystemPartition() { Unmount(); }

    // Mounts the system partition of this model at "/tmpRoot"; a failure is logged.
    [[nodiscard]] bool Mount();

    // Unmounts "/tmpRoot" now, when the owner is to unmount it at all.
    void Unmount();

  private:
    bool unmount_;
};

// The system on disk (network install), mounted at /tmpRoot by root, against
// the archive whose record read_archive gives (0, or non-zero with the code
// set): the system must not be newer; the minimum-build rule does not apply
// and the same build is accepted. An empty root partition (no version record)
// has nothing to compare: 0. Else the mount's code 5 or the refusal code.
[[nodiscard]] int UPDTCheckSystemOnDisk(
    MountedSystemPartition& root,
    const std::function<int(PATCH_VERSION_INFO*, int*)>& read_archive);

// -d VOL, in the network-install environment only: the system on disk against
// the archive in VOL; 0, or the refusal code.
[[nodiscard]] int RunOnDiskCheckMode();

// Signed archives (lib/signature/): an appliance with vendor keys installed
// (in /etc/updater/keys) takes only an archive folder that holds exactly what
// one of them signed: its listing "checksum.b2", signed in
// "checksum.b2.minisig" with a trusted comment that names the archive's build
// and model ("updater archive build=42962 unique=velk_x86_64_kx-400"); every
// listed file whole, no other file (but the update's own move leftovers,
// NAME.part and NAME.moved), every file and folder root's alone; the build and
// the model those of the archive's VERSION and the model this appliance's.

// Where an earlier run of the update moved a listed file of the archive
// (listed path, "packages/a.spk") to: an absolute path, or "" for nowhere.
using StagedPlace = std::function<std::string(const std::string& listed_path)>;

enum class ArchiveSignature {
    kNoKeys,    // no key installed: the archive is taken as it always was
    kVerified,  // logged
    kRefused,   // logged, and told in the message file: signature="<why>"
};

// Checks the archive in folder before any of it is used. A listed file that
// the folder lacks counts where staged says an earlier run moved it.
[[nodiscard]] ArchiveSignature UPDTArchiveSignatureCheck(const char* folder,
                                                         const StagedPlace& staged = {});
