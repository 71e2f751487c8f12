/*
 * Keeps the last recorded failure of each thread as a code, source tag and line. The setter
 * overwrites all three together, and the getters read them back unchanged.
 */
#include "lib/error_state.h"

namespace {

struct ErrorTriple {
    int code = 0;
    const char* source = nullptr;
    int line = 0;
};

thread_local ErrorTriple g_error;

}  // namespace

void VLIBCErrSet(int code, const char* source, int line) {
    g_error = {code, source, line};
}

int VLIBCErrGet() {
    return g_error.code;
}

const char* VLIBCErrGetFile() {
    return g_error.source;
}

int VLIBCErrGetLine() {
    return g_error.line;
}

const char* VLIBCErrGetFileText() {
    return g_error.source ? g_error.source : "(null)";
}
