#pragma once

// Where service configurations live.

inline constexpr char kServiceBaseFolder[] = "/usr/velk/etc/velkservice.d";
inline constexpr char kServiceErrorFolder[] = "/usr/velk/etc/velkservice.d/error";
inline constexpr char kServiceCfgSuffix[] = ".cfg";

// The file of each kind (SERVICE_CFG_BASE, _OVERRIDE, _RUNTIME), from the name.
inline constexpr const char* kServiceCfgPathFormats[] = {
    "/usr/velk/etc/velkservice.d/%s.cfg",
    "/usr/velk/etc/velkservice.override/%s.cfg",
    "/run/velkservice/service/%s.cfg",
};

// Room for a configuration path.
inline constexpr int kServiceCfgPathSize = 4096;
