#pragma once

#include <string>
#include <vector>

#include "tests/sandbox/update_scenario.h"

namespace sandbox {

// What the disks of an update scenario must show whatever interrupted or
// failed the run before: a kill, a power cut, a disk error. Each check gives
// the list of what is wrong, empty when nothing is.

// The loader an archive brings when GiveArchiveNewGrub made it one.
extern const std::string kNewStage2;
extern const std::string kGrubVersion6;  // the text of that archive's GRUB_VER

// An archive with a newer GRUB, so that every run installs it.
void GiveArchiveNewGrub(UpdateScenario& scenario);

enum class ExpectedSet { kEither, kOld, kNew };

// The boot partition holds one whole set (which), and the set verifies.
std::vector<std::string> BootSetProblems(UpdateScenario& scenario,
                                         ExpectedSet which = ExpectedSet::kEither);

// The loader, its configuration, its manifest and GRUB_VER agree: each file is
// whole, the GRUB folder verifies, and GRUB_VER names the new version only
// beside the new loader.
std::vector<std::string> GrubSetProblems(UpdateScenario& scenario);

// Nothing of the archive is lost: the image and every add-on item is in the
// archive or staged, and a staged image stands only beside a manifest that
// matches it.
std::vector<std::string> ArchiveKeptProblems(UpdateScenario& scenario);

// The update is complete: new boot set, new loader, one image staged with its
// manifest, the add-on items staged, the backup folder gone. Unless strict,
// what a run may fail at and still succeed is allowed: the removal of the
// backup folder, and an add-on item that stayed in the archive.
std::vector<std::string> UpdatedProblems(UpdateScenario& scenario, bool strict = true);

// The factory partition alone is updated (-f).
std::vector<std::string> GrubUpdatedProblems(UpdateScenario& scenario);

// The problems as one text for a test's message ("" when there are none).
std::string Report(const std::vector<std::string>& problems);

}  // namespace sandbox
