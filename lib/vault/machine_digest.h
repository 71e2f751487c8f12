#pragma once

#include <cstddef>

// Digests of the appliance's hardware identity, the material of the vault's
// keys. Each is an unkeyed BLAKE2b digest of length bytes (16 to 64) written to
// out: 1, or 0 when the length is out of range or the identity cannot be read.

inline constexpr char kSerialFile[] = "/proc/sys/kernel/velk_serial";
inline constexpr char kNetifCountFile[] = "/proc/sys/kernel/velk_internal_netif_num";
inline constexpr char kMacAddressFile[] = "/proc/sys/kernel/velk_mac_addresses";
inline constexpr char kCpuinfoFile[] = "/proc/cpuinfo";

// The serial number: at most 35 bytes of its first line, line end removed.
[[nodiscard]] int MachineSerialDigest(unsigned char* out, size_t length);

// The 6 raw bytes of each internal network interface's MAC address, in file
// order. The interface count (1 to 65535) comes from kNetifCountFile; each of
// that many lines of kMacAddressFile is exactly 12 hexadecimal digits and a
// line feed.
[[nodiscard]] int MachineMacDigest(unsigned char* out, size_t length);

// The processor's signature (CPUID leaf 1, EAX, as stored in memory) and its
// brand string (leaves 0x80000002-0x80000004) up to its first zero byte.
[[nodiscard]] int MachineCpuDigest(unsigned char* out, size_t length);

// Every line of /proc/cpuinfo with its line end, but the lines that show the
// current clock rate ("cpu MHz\t\t:" and "bogomips\t:"), which change as the
// processor changes its frequency.
[[nodiscard]] int MachineCpuinfoDigest(unsigned char* out, size_t length);
