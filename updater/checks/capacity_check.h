#pragma once

#include <cstdint>

#include "updater/base/exit_codes.h"
#include "updater/checks/version_info.h"

// The room an unpacked archive leaves spare, in KB: on the system partition
// beyond the unpacked image, and on the volume beyond all the archive unpacks
// for the image to be decompressed there rather than moved.
inline constexpr int64_t kSpareRoomKb = 10240;

// Whether the archive in the working folder fits and may be installed: 0, or
// the refusal code. Fills patch from the archive's VERSION. In the
// network-install environment the system already on disk is checked too, and
// /tmpRoot is unmounted on every way out.
[[nodiscard]] int CheckPackageSize(int network_install, PATCH_VERSION_INFO* patch);

// 1 when the system partition holds extract_kb plus the 10 MB margin, else 0.
[[nodiscard]] int UPDTCheckSysPartitionSize(int64_t extract_kb);

// 1 when a legacy system partition of this many sectors can be enlarged.
[[nodiscard]] int UPDTIsSysPartitionResizeable(int64_t sectors);

// Partition number of disk from the partition-table tool: its size in sectors,
// with its start sector and type; -1 on failure.
[[nodiscard]] int64_t RCPartitionConfigs(int partition, const char* disk, uint64_t* start, uint64_t* type);

// The first line of the partition-table tool's listing: the size in sectors
// (the fourth field), with the start (second) and the type (fifth, hex, which
// a blank or tab must follow); -1 when a field is missing.
[[nodiscard]] int64_t RCPartitionLineParse(const char* line, uint64_t* start, uint64_t* type);
