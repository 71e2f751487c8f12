#pragma once

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>

#include "lib/files/trusted_file.h"  // OnlyRootMayChange
#include "lib/raii.h"
#include "lib/signature/archive_listing.h"

// The files of a signed archive folder as they stand, and their comparison with
// the listing its vendor signed (lib/signature/archive_listing.h). Nothing here
// follows a link: a link anywhere in the tree counts as a file of its own.

// Opens path (absolute, or relative to dirfd) for reading without following a
// link in any of its parts and without blocking: the descriptor, or -1 with errno.
[[nodiscard]] UniqueFd OpenBeneath(int dirfd, const std::string& path);

// An entry of the tree below a folder, by its path relative to the folder.
struct TreeEntry {
    mode_t mode;
    bool only_root;  // OnlyRootMayChange
};

// Every entry below the open folder, at any depth ("packages/a.spk"), folders
// included. false when a folder cannot be read (why: the reason, with errno).
[[nodiscard]] bool ReadTree(int folder, std::map<std::string, TreeEntry>* entries,
                            std::string* why);

enum class FileCheck {
    kAsListed,       // a regular file of root's alone, with the listed size and hash
    kDiffers,        // another size or hash, or not a regular file
    kNotRootsAlone,  // others may change it
    kCannotTell,     // it could not be read
};

// The file open at fd against what the listing says of it.
[[nodiscard]] FileCheck CheckListedFile(int fd, const ListedFile& listed);
