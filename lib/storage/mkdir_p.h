#pragma once

// Creates a folder path with every missing folder on the way.
//   failed_at: optional; on failure the position in path just past the
//              component that failed, on success the path's last character.
//   replace:   a component that exists but is not a folder is removed and
//              replaced by a folder; without it the call fails with errno
//              EEXIST (last component, error 0x800) or ENOTDIR (inner one,
//              error 0xa100).
//   owner, group: both -1 leave the ownership alone; otherwise every folder
//              created gets them (a -1 among them means the effective id).
//   mode:      -1 is 0777 under the process's file-creation mask; any other
//              mode is used exactly (the mask is cleared meanwhile).
// 0, or -1 with errno and the library error set (0xd00 empty or missing path,
// 0x200 out of memory, 0x3c00 a folder could not be created or given its owner).
[[nodiscard]] int VELKFSMkdirP(const char* path, const char** failed_at, int replace, int owner,
                               int group, int mode);
