#pragma once

// Writes the one-line manifest "checksum.velk" of file into the file's folder:
// the checksum tool's line, the probe key and the probe sum. true when written.
bool UPDTChecksumFileWrite(const char* file);
