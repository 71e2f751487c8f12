// Texts of the archive's strings file and the pre-check's result file.
#include "updater/precheck/precheck_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "lib/error_state.h"
#include "lib/files/kv_file.h"
#include "lib/log.h"

namespace {

constexpr char kLogTag[] = "updater_util";
constexpr std::string_view kPlaceholder = "%s";

// Appends piece to out (length used so far at *used), cut to size - 1.
void AppendCut(char* out, size_t size, size_t* used, std::string_view piece) {
    size_t room = size - 1 - *used;
    size_t n = piece.size() < room ? piece.size() : room;
    memcpy(out + *used, piece.data(), n);
    *used += n;
}

}  // namespace

PreCheckText PreCheckTextRead(const std::string& strings, const char* key) {
    PreCheckText text;
    if (VLIBCFileGetKeyValue(strings.c_str(), key, text.value, sizeof(text.value), 0) <= 0) {
        VLOG_ERR("Failed to find key " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        text.value[0] = '\0';
    }
    return text;
}

size_t UPDTSubstituteText(char* out, size_t size, const char* format, const char* text) {
    if (!out || size == 0) return 0;
    size_t used = 0;
    std::string_view rest = format ? format : "";
    size_t at = rest.find(kPlaceholder);
    if (at == std::string_view::npos) {
        AppendCut(out, size, &used, rest);
    } else {
        AppendCut(out, size, &used, rest.substr(0, at));
        AppendCut(out, size, &used, text ? text : "");
        AppendCut(out, size, &used, rest.substr(at + kPlaceholder.size()));
    }
    out[used] = '\0';
    return used;
}

int PreCheckFormat(char* out, size_t size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int length = vsnprintf(out, size, fmt, args);
    va_end(args);
    return length;
}

void PreCheckClosedText(char* out, size_t size, const char* text) {
    PreCheckFormat(out, size, "%s<br>", text);
}

void PreCheckVerdictWrite(const char* can_continue, const char* reason) {
    const std::pair<const char*, const char*> keys[] = {{"can_continue", can_continue},
                                                        {"reason", reason}};
    for (const auto& [key, value] : keys) {
        if (VLIBCFileSetKeyValue(kPreCheckResultFile, key, value, nullptr) < 0) {
            VLOG_ERR("Failed to set key value " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        }
    }
}
