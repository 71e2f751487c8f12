// Reading key-value files: the line rule, the reader and the value test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/error_state.h"
#include "lib/files/kv_file.h"
#include "lib/files/kv_line.h"
#include "lib/files/line_reader.h"
#include "lib/log.h"
#include "lib/raii.h"
#include "lib/str_util.h"

namespace {

bool IsComment(const char* line) {
    return line[0] == '#' || line[0] == ';';
}

}  // namespace

int VLIBCFileLineKeyMatch(char* line, const char* key) {
    static constexpr char kLogTag[] = "file_line_key_match";
    if (!line || !key) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    if (IsComment(line)) return 0;
    char* cursor = line;
    char* piece = VLIBCStrSep(&cursor, "=");
    if (!piece) return 0;
    std::string trimmed(piece);
    static_cast<void>(VLIBCStrTrimSpace(trimmed.data(), trimmed.data()));  // in place
    return strcmp(trimmed.c_str(), key) == 0 ? 1 : 0;
}

namespace {

// A stream of the regular file at path, or null: the open never blocks (a
// FIFO whose other end nobody holds), and what is not a regular file is not
// read; with no_link a link at path is not followed either.
FILE* OpenRegularFile(const char* path, bool no_link) {
    UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (no_link ? O_NOFOLLOW : 0)));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0) return nullptr;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return nullptr;
    }
    const int status = fcntl(fd.get(), F_GETFL);
    if (status < 0 || fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return nullptr;
    FILE* file = fdopen(fd.get(), "r");
    if (file) static_cast<void>(fd.release());  // the stream owns it now
    return file;
}

}  // namespace

int VLIBCFileGetKeyValue(const char* path, const char* key, char* buf, int size, int flags) {
    static constexpr char kLogTag[] = "file_get_key_value";
    if (flags < 0 || !path || !key || (!buf && size != 0)) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    UniqueFile file(OpenRegularFile(path, (flags & VLIBC_KV_NO_LINK) != 0));
    if (!file) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }

    int needed = 0;  // length + 1 of the value that decides the result
    std::string line;
    LineRead read = LineRead::kEnd;
    while ((read = ReadLine(file.get(), line)) == LineRead::kLine) {
        std::string copy = line;
        if (!VLIBCFileLineKeyMatch(copy.data(), key)) continue;

        std::string_view text = KvLineText(line);
        size_t eq = KvKeyEnd(text);
        std::string value;
        if (eq != std::string_view::npos) value = text.substr(eq + 1);
        if (!value.empty() && value.back() == '\n') value.pop_back();
        if (value.empty()) {
            // "key=" with nothing after it holds no value.
            needed = 0;
            if (flags & VLIBC_KV_LAST_MATCH) continue;
            break;
        }
        int length = VLIBCStrTrimSpace(value.data(), value.data());
        needed = length + 1;
        if (buf && needed <= size) memcpy(buf, value.c_str(), static_cast<size_t>(needed));
        if (!(flags & VLIBC_KV_LAST_MATCH)) break;
    }

    if (buf && needed > size) {
        VLIBC_ERR_SET(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    // A file that could not be read to its end may hold the key further on (or
    // a later value of it): that is an error, never "not found".
    if (read == LineRead::kError && (needed == 0 || (flags & VLIBC_KV_LAST_MATCH))) {
        VLIBC_ERR_SET(VLIBC_ERR_READ);
        return -1;
    }
    if (needed == 0) {
        VLIBC_ERR_SET(VLIBC_ERR_NOT_FOUND);
        return 0;
    }
    return needed;
}

int VLIBCFileCheckKeyValue(const char* path, const char* key, const char* expected, int) {
    static constexpr char kLogTag[] = "file_check_key_value";
    if (!path || !key || !expected) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    char value[512] = {};
    int r = VLIBCFileGetKeyValue(path, key, value, sizeof(value), 0);
    if (r < 0) {
        VLOG_DEBUG("VLIBCFileGetKeyValue(%s) failed " VLIBC_ERR_FMT, key, VLIBC_ERR_ARGS);
        return 0;
    }
    if (r == 0) return 0;
    return strcasecmp(value, expected) == 0 ? 1 : 0;
}

int VLIBCFileIsRegular(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}
