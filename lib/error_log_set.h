#pragma once

// Appends text and a line feed to path and syncs it to disk before returning;
// the file is opened and closed per line, so concurrent writers interleave whole
// lines. 0, or -1 with the library error state set.
[[nodiscard]] int VLIBCErrorLogSet(const char* path, const char* text);
