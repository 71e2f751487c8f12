#pragma once

// Replaces whatever stands at path by a new empty file of this process,
// created exclusively and never through a symbolic link. Shell commands may
// then append to it or overwrite it (">>", ">") without being led elsewhere:
// in a sticky /tmp nobody else can swap it for a link. false on failure.
[[nodiscard]] bool CreateFreshFile(const char* path);
