#pragma once

#include <syslog.h>

// Every diagnostic of the program goes to syslog through these helpers, without
// openlog, so the system's default identity and facility apply. errno is kept
// across a call, and "%m" in a format names the errno of the caller (the glibc
// printf format that the attribute checks includes it).

// "<tag>:<line> <text>": the driver and the library, tag = the issuing source.
void VLogTagged(int priority, const char* tag, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// "<name>(<line>): <text>": boot-media functions, name = function or source.
void VLogNamed(int priority, const char* name, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// A line without any prefix.
void VLogPlain(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Each source file (or function) names its tag: static constexpr char kLogTag[] = "updater";
#define VLOG_ERR(fmt, ...) VLogTagged(LOG_ERR, kLogTag, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VLOG_INFO(fmt, ...) VLogTagged(LOG_INFO, kLogTag, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VLOG_DEBUG(fmt, ...) \
    VLogTagged(LOG_DEBUG, kLogTag, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)

// Boot-media style with a step's name, which the log line fixes: a constant
// beside the text (static constexpr char kStep[] = "VELKBootVerifyPatch"),
// never the name a function happens to have.
#define VLOG_STEP_ERR(step, fmt, ...) \
    VLogNamed(LOG_ERR, step, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
// Boot-media style with the source tag instead of the function name.
#define VLOG_NAMED_ERR(fmt, ...) \
    VLogNamed(LOG_ERR, kLogTag, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
