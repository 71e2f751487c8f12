#pragma once

#include "updater/checks/checks.h"

// Stages the archive's system image and add-on material on the target volume
// under the names the system takes up at the next boot. The image is
// decompressed when forced or when the volume keeps 10 MB free beyond all the
// archive unpacks, else moved; it gets a one-line manifest beside it. Leftovers
// of either image name are removed first; a decompressed image takes its name
// only when complete and synced. The other items are optional. false when the
// image could not be staged: a moved image is back in the archive and every
// staged item has been removed again.
bool UPDTStageImage(const PATCH_VERSION_INFO& archive, bool force_decompress);

// Removes the staged items from the target volume (the image's manifest stays).
// An image that was moved there from this archive goes back to the archive
// instead: it may be the only copy.
void UPDTStagedFilesRemove();

// Gives the archive back its image when an interrupted run moved it to the
// volume (the archive's manifest recognises it), so that the run stages it
// afresh. Nothing happens otherwise.
void UPDTReturnMovedImage();
