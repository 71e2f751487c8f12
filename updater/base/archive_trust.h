#pragma once

// The archive folder is where the update takes what it runs as root (its
// manufacturing hook and boot-loader script), what it stages to run at the next
// boot, and the loader it writes to the factory partition. Only root may have
// been able to change any of it.

// Whether folder is root's and closed to writing by its group and others, and
// so is each of the archive's programs in it that is there at all. An entry
// that is not is logged with its owner and mode.
[[nodiscard]] bool UPDTArchiveFolderTrusted(const char* folder);
