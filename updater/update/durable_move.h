#pragma once

#include <string>

// Moves between the archive folder and the target volume, whole and on the
// disk before they count. Within one file system a move is a rename: the
// command "/bin/mv -f FROM TO" as the appliance knows it, then the moved item's
// data (fsync of a file, syncfs for a folder) and both folders are synced.
// Across file systems mv would copy and then delete the source without a sync
// between, so that a power cut could leave a partial copy and no source:
// instead the copy goes beside its name (TO.part, "/bin/cp -a"), the target's
// file system is synced, the copy takes its name, that folder is synced, and
// only then the source goes, in two steps: it takes a name of its own folder
// (FROM.moved, one rename, synced), so that no part of it ever stands under
// its real name, and that name is removed. A cut leaves the source whole, or a
// whole copy, or both; NAME.part and NAME.moved are leftovers that never hold
// the only copy of anything (UPDTRemoveMoveLeftovers).

// Moves from_folder/from to to_folder/to: true when the item stands whole and
// synced at its new name. A source that could not be put aside after a copy
// stays whole beside it, logged. to must be free (a folder there would take
// the item in).
[[nodiscard]] bool UPDTMoveDurably(const std::string& from_folder, const char* from,
                                   const std::string& to_folder, const char* to);

// Gives the archive back an item of its own that the staging moved away:
// volume/target to work_dir/source by UPDTMoveDurably, logged when done.
[[nodiscard]] bool UPDTMoveBack(const std::string& volume, const char* target,
                                const std::string& work_dir, const char* source);

// The name a copy across file systems has until it is whole.
[[nodiscard]] std::string UPDTCopyName(const std::string& target);

// The name a source has once its copy is whole, until it is removed.
[[nodiscard]] std::string UPDTGoingName(const std::string& source);

// Removes the leftovers that moves of path (either way) may have left: a
// partial copy (UPDTCopyName) and a source on its way out (UPDTGoingName).
// False when one is there and could not be removed (logged).
[[nodiscard]] bool UPDTRemoveMoveLeftovers(const std::string& path);
