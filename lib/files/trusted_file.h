#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <functional>

// Files in folders that other users can write too (/tmp above all). The
// program runs as root there among users who may plant files, links, FIFOs
// and hard links at the names it uses, or race its removals. It trusts only
// what root made and nobody else can change: a regular file of root with one
// name, closed to writing by its group and by others. Anything else at such a
// name is never opened: it is replaced by a new file of root, or ignored.

inline constexpr uid_t kTrustedOwner = 0;  // root
// Everything the program creates is readable by all and writable by root
// alone, whatever umask it was started with.
inline constexpr mode_t kCreatedFileMode = 0644;
inline constexpr mode_t kCreationMask = 022;

// Whether st (of lstat or fstat) shows an entry that only root may change: of
// root, and closed to writing by its group and by others.
[[nodiscard]] bool OnlyRootMayChange(const struct stat& st);

// Whether st (of lstat or fstat) shows a trusted file: regular, of root, one
// link, not writable by group or others.
[[nodiscard]] bool IsTrustedFile(const struct stat& st);

// Opens path with flags (O_RDONLY or O_RDWR) only when a trusted file stands
// there, never through a link and never blocking (a FIFO, a lease): the
// descriptor, or -1 with errno ENOENT when nothing is there and EPERM when
// something untrusted is.
[[nodiscard]] int OpenTrustedFile(const char* path, int flags);

// A marker counts only when it is a trusted file; anything else at path is
// ignored as if absent, and logged the first time this process meets it
// (the same file at the same path is logged once).
[[nodiscard]] bool MarkerPresent(const char* path);

// Puts a new file of root, mode 0644, at path in place of whatever stood
// there (another user's folder is moved aside; a folder of root stays and
// fails the call): write fills it through the stream; it is written beside
// path (path + ".XXXXXX", created exclusively), synced, renamed over path,
// and the folder is synced. Result: 0, or the library error code of the step
// that failed (0x0900 the file could not be created or a folder of root stands
// at path, 0x0B00 written or synced, 0x2800 renamed); the new file is then
// removed.
[[nodiscard]] int ReplaceWithNewFile(const char* path, const std::function<bool(FILE*)>& write);

// Moves whatever stands at path (of anyone) out of the way, to path +
// ".moved-" and six random characters, without following a link: true when
// path is free afterwards. Logged.
[[nodiscard]] bool MoveAside(const char* path);
