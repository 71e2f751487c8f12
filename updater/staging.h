#pragma once

#include "updater/version_info.h"

// Stages the archive's system image and add-on material on the target volume
// under the names the system takes up at the next boot. The image is
// decompressed when forced or when the volume keeps 10 MB free beyond all the
// archive unpacks, else moved; it gets a one-line manifest beside it. The other
// items are optional. false when the image could not be staged: every staged
// item has been removed again.
bool UPDTStageImage(const PATCH_VERSION_INFO& archive, bool force_decompress);

// Removes the staged items from the target volume (the image's manifest stays).
void UPDTStagedFilesRemove();
