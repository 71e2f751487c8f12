#pragma once

#include "lib/raii.h"

// Files of fixed names in /tmp that the program makes anew for each use (the
// checksum tool's answer, assembled manifests, the dump script). Another user
// may put anything at such a name, and again right after it is removed: the
// new file is made beside the name and takes its place in one step (an
// exchange of the two names when the name is taken); a file of root's left
// there by an earlier run is then removed, anything else is kept aside at the
// new file's first name, path + ".XXXXXX" (logged with its owner). The new
// file is root's, never reached through a link: in a sticky /tmp nobody else
// can swap it for one.

// Creates a new file at path, opened for writing with mode: the descriptor, or
// an empty owner when the name could not be won (errno tells why).
[[nodiscard]] UniqueFd CreateFreshFileAt(const char* path, mode_t mode);

// CreateFreshFileAt, the file closed empty at once, mode 0644: shell commands
// may then append to it or overwrite it (">>", ">") without being led
// elsewhere. false on failure.
[[nodiscard]] bool CreateFreshFile(const char* path);
