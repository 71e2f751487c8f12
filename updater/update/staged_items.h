#pragma once

#include <string>

#include "updater/base/paths.h"

// The names the staging leaves on the target volume and what each came from in
// the archive folder, and what becomes of them when an update fails. Moved
// items may be the only copy of the archive's own: nothing of it is ever
// deleted while the archive lacks it.

inline constexpr char kArchiveImage[] = "hda1.tgz";
inline constexpr char kDecompressedImage[] = "VelkUpgrade.tar";
inline constexpr char kMovedImage[] = "VelkUpgrade.tar.gz";
inline constexpr char kPartialImage[] = "VelkUpgrade.tar.part";  // a decompression not yet complete

// An item of the archive that the staging moves to the volume.
struct StagedAddOn {
    const char* source;  // in the archive folder
    const char* target;  // on the volume
    bool folder;         // removed with rm -rf
};

inline constexpr StagedAddOn kStagedAddOns[] = {
    {"packages", "VelkUpgradePackages", true},
    {"indexdb.txz", "VelkUpgradeIndexdb.txz", false},
    {"velkhdpack_img.txz", "VelkUpgradeVelkhdpackImg.txz", false},
    {kSasTool, kSasTool, true},
};

// Where an earlier run staged a file of the archive, given by its path in the
// archive folder ("hda1.tgz", "packages/a.spk"): its path on the volume, or ""
// when no item the staging moves holds it (the image only when it was moved,
// not decompressed: a decompression leaves the archive its image).
[[nodiscard]] std::string UPDTStagedPlaceOf(const std::string& volume,
                                            const std::string& archive_path);

// Whose the item staged at target on the volume is.
enum class StagedOwner {
    kArchive,     // the archive's own source, moved there: the archive lacks source, and
                  // the archive's manifest knows the staged file under that name (a
                  // folder, which no manifest lists, counts as the archive's when the
                  // archive's record gives it a size)
    kOther,       // a copy of what the archive holds, or not the archive's at all
    kCannotTell,  // the check could not run (the file or the record could not be read,
                  // the checksum tool failed): kept, never taken for another's
};
[[nodiscard]] StagedOwner StagedItemOwner(const char* source, const char* target, bool folder);

// Removes what moves between the archive folder and the volume may have left of
// every staged item on either side: partial copies and sources on their way
// out (durable_move.h), none of which is ever the only copy. Failures are logged.
void UPDTRemoveMoveLeftovers();
