#pragma once

// Writes the one-line manifest "checksum.velk" of file into the file's folder:
// the checksum tool's line, the probe key and the probe sum, replacing the old
// manifest whole. true only when it was written, synced and renamed into place.
[[nodiscard]] bool UPDTChecksumFileWrite(const char* file);

// The same for file listed under another name, with the manifest written into
// folder: the manifest of a staged file is made before the file takes the name
// it lists, so that the name never stands without its manifest.
[[nodiscard]] bool UPDTChecksumFileWriteAs(const char* file, const char* listed_name,
                                           const char* folder);
