#pragma once

// The library error state: one (code, source, line) triple per thread. A failing
// library call records it; nothing clears it, so it always names the last failure.
// Callers never branch on it; they append it to their log line with VLIBC_ERR_FMT.

enum : int {
    VLIBC_ERR_NONE = 0x0000,
    VLIBC_ERR_BUFFER_TOO_SMALL = 0x0100,
    VLIBC_ERR_OUT_OF_MEMORY = 0x0200,
    VLIBC_ERR_NOT_EXIST = 0x0700,
    VLIBC_ERR_EXIST = 0x0800,
    VLIBC_ERR_OPEN = 0x0900,
    VLIBC_ERR_READ = 0x0A00,
    VLIBC_ERR_WRITE = 0x0B00,
    VLIBC_ERR_BAD_PARAMETER = 0x0D00,
    VLIBC_ERR_NOT_FOUND = 0x2000,
    VLIBC_ERR_SEEK = 0x2600,
    VLIBC_ERR_STAT = 0x2700,
    VLIBC_ERR_RENAME = 0x2800,
    VLIBC_ERR_CHILD = 0x2A00,
    VLIBC_ERR_CKSUM_NO_DIR = 0x3100,
    VLIBC_ERR_CKSUM_PROBE_KEY = 0x3200,
    VLIBC_ERR_CKSUM_MISMATCH = 0x3800,
    VLIBC_ERR_MKDIR = 0x3C00,
    VLIBC_ERR_SERVICE_CFG = 0x4000,
    VLIBC_ERR_UNICODE = 0x8000,
    VLIBC_ERR_PIPE = 0x8100,
    VLIBC_ERR_VOLUME_INFO = 0x8300,
    VLIBC_ERR_FORK = 0x9700,
    VLIBC_ERR_NOT_DIR = 0xA100,
    VLIBC_ERR_STR_TOO_SMALL = 0xBF00,
    VLIBC_ERR_NOT_PIPE = 0xE300,
    VLIBC_ERR_VOLUME_TABLE = 0xF100,
};

void VLIBCErrSet(int code, const char* source, int line);
[[nodiscard]] int VLIBCErrGet();
[[nodiscard]] const char* VLIBCErrGetFile();  // null before the first failure
[[nodiscard]] int VLIBCErrGetLine();

// The source name for a log line: "(null)" before the first failure, as printf shows it.
[[nodiscard]] const char* VLIBCErrGetFileText();

// Records a failure with the calling source's tag (kLogTag in scope) and line.
#define VLIBC_ERR_SET(code) VLIBCErrSet((code), kLogTag, __LINE__)

// The error triple as a log-line suffix, and its arguments.
#define VLIBC_ERR_FMT "[0x%04X %s:%d]"
#define VLIBC_ERR_ARGS VLIBCErrGet(), VLIBCErrGetFileText(), VLIBCErrGetLine()
