#pragma once

#include "updater/checks/checks.h"

// Stages the archive's system image and add-on material on the target volume
// under the names the system takes up at the next boot. The image is
// decompressed when forced or when the volume keeps 10 MB free beyond all the
// archive unpacks, else moved; it gets a one-line manifest beside it. Leftovers
// of either image name are removed first; a decompressed image takes its name
// only when complete and synced. Every move is on the disk before the next
// step (durable_move.h); what an earlier run's moves left half done is removed
// by the caller before (UPDTRemoveMoveLeftovers). The other items are
// optional. false when the image could not be staged: the staged items are
// unstaged (UPDTStagedFilesRemove).
[[nodiscard]] bool UPDTStageImage(const PATCH_VERSION_INFO& archive, bool force_decompress);

// Removes the staged items from the target volume (the image's manifest stays).
// An item that was moved there from this archive goes back to the archive
// instead, synced: it may be the only copy. One that cannot go back stays.
void UPDTStagedFilesRemove();

// Whether the archive's image can be staged: it is in the archive, or the
// archive never had one (its manifest lists none). Logged when it is neither
// there nor staged whole: a rerun must not report success without it.
[[nodiscard]] bool UPDTImageAvailable();

// Gives the archive back its image when an interrupted run moved it to the
// volume (the archive's manifest recognises it), so that the run stages it
// afresh. Nothing happens otherwise.
void UPDTReturnMovedImage();
