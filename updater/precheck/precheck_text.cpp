// Texts of the archive's strings file and the pre-check's result file.
#include "updater/precheck/precheck_text.h"

#include <string_view>
#include <utility>

#include "lib/error_state.h"
#include "lib/files/kv_file.h"
#include "lib/log.h"
#include "lib/text_field.h"

namespace {

constexpr char kLogTag[] = "updater_util";
constexpr std::string_view kPlaceholder = "%s";
constexpr char kClosedTextFormat[] = "%s<br>";

}  // namespace

PreCheckText PreCheckTextRead(const std::string& strings, const char* key) {
    PreCheckText text;
    // A result of zero or less (missing key or failed read) clears the text, so callers compose
    // with an empty text, never a partial one.
    if (VLIBCFileGetKeyValue(strings.c_str(), key, text.value, sizeof(text.value), 0) <= 0) {
        VLOG_ERR("Failed to find key " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        text.value[0] = '\0';
    }
    return text;
}

size_t UPDTSubstituteText(char* out, size_t size, const char* format, const char* text) {
    // A null format is handled as an empty one.
    const std::string_view whole = format ? format : "";
    const size_t at = whole.find(kPlaceholder);
    if (at == std::string_view::npos) return JoinCut(out, size, {OutsideText(whole)});
    // Only the first "%s" is replaced. For example, "Install %s (%s)" with text "X" gives "Install
    // X (%s)".
    return JoinCut(out, size,
                   {OutsideText(whole.substr(0, at)), OutsideText(text ? text : ""),
                    OutsideText(whole.substr(at + kPlaceholder.size()))});
}

void PreCheckClosedText(char* out, size_t size, const char* text) {
    FormatTextCut(out, size, kClosedTextFormat, {OutsideText(text)});
}

void PreCheckVerdictWrite(const char* can_continue, const char* reason) {
    const std::pair<const char*, const char*> keys[] = {{"can_continue", can_continue},
                                                        {"reason", reason}};
    // Both keys are attempted in order; a failed write of can_continue does not skip reason.
    for (const auto& [key, value] : keys) {
        if (VLIBCFileSetKeyValue(kPreCheckResultFile, key, value, nullptr) < 0) {
            VLOG_ERR("Failed to set key value " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        }
    }
}
