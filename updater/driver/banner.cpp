/*
 * Prints the help banner and the usage lines for -h. The banner's two fixed texts are held as
 * character arrays shifted at compile time. PrintBanner shifts them back and joins them around the
 * build date, and PrintUsage writes the usage lines one by one.
 */
#include "updater/driver/banner.h"

#include <array>
#include <cstddef>
#include <string>

namespace {

// The banner's two texts are stored shifted (the first down by 1, the second
// down by 3) and restored at run time around the build date.
template <size_t N>
constexpr std::array<char, N - 1> Shift(const char (&text)[N], int by) {
    std::array<char, N - 1> shifted{};
    // The terminating null is left out, so each array holds only the text's characters, as the
    // static_assert counts.
    for (size_t i = 0; i + 1 < N; ++i) shifted[i] = static_cast<char>(text[i] + by);
    return shifted;
}

constexpr auto kHead = Shift("KOS updater, built ", -1);
constexpr auto kTail = Shift(" - boot media and system image setup", -3);
static_assert(kHead.size() == 19 && kTail.size() == 36);

template <size_t N>
std::string Unshift(const std::array<char, N>& stored, int by) {
    std::string text;
    for (char c : stored) text += static_cast<char>(c + by);
    return text;
}

constexpr const char* kUsage[] = {
    "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
    " -g: for group update",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to VelkUpgrade.tar, default to mv hda1.tgz to VelkUpgrade.tar.gz",
    " -d: specify an upd@ter path and check version of system on disk.",
    " -a: check the recover patch is available or not.",
    " -k: execute pre/post hook",
    " -f: update factory partition.",
    " -b: update bios.",
};

}  // namespace

bool PrintBanner(FILE* out) {
    std::string date = __DATE__;
    while (!date.empty() && date.back() == ' ') date.pop_back();
    // After trailing blanks are trimmed, an empty date prints nothing and still counts as success.
    if (date.empty()) return true;
    return fprintf(out, "%s%s%s\n", Unshift(kHead, 1).c_str(), date.c_str(),
                   Unshift(kTail, 3).c_str()) >= 0;
}

bool PrintUsage(FILE* out) {
    bool printed = true;
    // Each line is tried even after a failed write, and any failure makes the result false.
    for (const char* line : kUsage) printed = fprintf(out, "%s\n", line) >= 0 && printed;
    return printed;
}
