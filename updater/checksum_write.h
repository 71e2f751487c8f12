#pragma once

// Writes the one-line manifest "checksum.velk" of file into the file's folder:
// the checksum tool's line, the probe key and the probe sum, replacing the old
// manifest whole. true only when it was written, synced and renamed into place.
bool UPDTChecksumFileWrite(const char* file);
