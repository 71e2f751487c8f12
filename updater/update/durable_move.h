#pragma once

#include <string>

// Moves between the archive folder and the target volume, whole and on the
// disk before they count. Within one file system a move is a rename: the
// command "/bin/mv -f FROM TO" as the appliance knows it, then both folders
// are synced. Across file systems mv would copy and then delete the source
// without a sync between, so that a power cut could leave a partial copy and
// no source: instead the copy goes beside its name (TO.part, "/bin/cp -a"),
// the target's file system is synced, the copy takes its name, that folder is
// synced, and only then the source is removed and its folder synced. A cut
// leaves the source, or a whole copy, or both.

// Moves from_folder/from to to_folder/to: true when the item stands whole and
// synced at its new name. A source that could not be removed after a copy is
// logged and stays. to must be free (a folder there would take the item in).
[[nodiscard]] bool UPDTMoveDurably(const std::string& from_folder, const char* from,
                                   const std::string& to_folder, const char* to);

// Gives the archive back an item of its own that the staging moved away:
// volume/target to work_dir/source by UPDTMoveDurably, logged when done.
[[nodiscard]] bool UPDTMoveBack(const std::string& volume, const char* target,
                                const std::string& work_dir, const char* source);

// The name a copy across file systems has until it is whole.
[[nodiscard]] std::string UPDTCopyName(const std::string& target);
