#pragma once

// Making what was written survive a power cut: a file's data, a folder's
// entries (a new or renamed name lives in its folder).

// fsync of the file at path (links followed): true when it succeeded.
bool SyncFile(const char* path);

// fsync of the folder that holds path ("." for a bare name).
bool SyncFolderOf(const char* path);

// Renames from over to, then syncs the folder of to: true when both succeeded.
bool RenameDurably(const char* from, const char* to);
