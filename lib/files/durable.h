#pragma once

#include <string>
#include <string_view>

// Making what was written survive a power cut: a file's data, a folder's
// entries (a new or renamed name lives in its folder). A failure is logged
// here, with its errno, which the caller's errno keeps.

// fsync of the file at path (links followed): true when it succeeded.
[[nodiscard]] bool SyncFile(const char* path);

// The folder that holds path: "." for a bare name, "/" for a name at the top.
[[nodiscard]] std::string FolderOf(std::string_view path);

// fsync of the folder that holds path (FolderOf).
[[nodiscard]] bool SyncFolderOf(const char* path);

// fsync of the folder itself.
[[nodiscard]] bool SyncFolder(const char* folder);

// Starts writing the file's dirty pages to the disk without waiting for them, so
// that a later fsync of a file still growing waits only for its tail.
void StartWriteback(int fd);

// Renames from over to, then syncs the folder of to: true when both succeeded.
[[nodiscard]] bool RenameDurably(const char* from, const char* to);
