#pragma once

// The system partition's device: "/dev/md0" on RAID-capable models, else
// "/dev/sda1". 0, or -1 for a null buffer or size 0.
[[nodiscard]] int DiskSysDevicePathGet(char* buf, int size);
