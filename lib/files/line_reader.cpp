/*
 * Reads one line per call with getline, copying it by length so that NUL bytes survive, and tells
 * end of file apart from a read error.
 */
#include "lib/files/line_reader.h"

#include <cstdlib>

LineRead ReadLine(FILE* f, std::string& line) {
    char* raw = nullptr;
    size_t cap = 0;
    ssize_t n = getline(&raw, &cap, f);
    if (n >= 0) line.assign(raw, static_cast<size_t>(n));
    free(raw);
    if (n >= 0) return LineRead::kLine;
    return ferror(f) ? LineRead::kError : LineRead::kEnd;
}

bool WriteBytes(FILE* f, const std::string& bytes) {
    return fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}
