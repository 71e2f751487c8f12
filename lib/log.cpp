/*
 * Formats a caller's printf-style text into a string and passes it to syslog under one of three
 * prefixes. It mirrors the same prefixed line to the operator's terminal when one is active. The
 * three public entry points only gather their arguments and hand them to Emit.
 */
#include "lib/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "lib/terminal.h"

namespace {

enum class Prefix { kTagged, kNamed, kNone };

// The line as syslog gets it, for the operator's terminal.
std::string Prefixed(Prefix prefix, const char* name, int line, const std::string& text) {
    switch (prefix) {
        case Prefix::kTagged:
            return std::string(name ? name : "(null)") + ":" + std::to_string(line) + " " + text;
        case Prefix::kNamed:
            return std::string(name ? name : "(null)") + "(" + std::to_string(line) + "): " + text;
        case Prefix::kNone:
            break;
    }
    return text;
}

// Formats the caller's text with the caller's errno in place, so that "%m"
// reports it, and emits it after its prefix; errno is the caller's again after.
void Emit(int priority, Prefix prefix, const char* name, int line, const char* fmt, va_list ap) {
    const int saved_errno = errno;
    va_list copy;
    // The measuring pass consumes its list, so it runs on a copy and ap stays fresh for the real
    // pass; errno is restored before each pass because %m reads it.
    va_copy(copy, ap);
    errno = saved_errno;
    const int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text;
    // An empty result or a format error leaves text empty, and a second pass of another length
    // clears it, so an empty line is still logged.
    if (n > 0) {
        text.resize(static_cast<size_t>(n));
        errno = saved_errno;
        if (vsnprintf(text.data(), text.size() + 1, fmt, ap) != n) text.clear();
    }
    switch (prefix) {
        case Prefix::kTagged:
            syslog(priority, "%s:%d %s", name, line, text.c_str());
            break;
        case Prefix::kNamed:
            syslog(priority, "%s(%d): %s", name, line, text.c_str());
            break;
        case Prefix::kNone:
            syslog(priority, "%s", text.c_str());
            break;
    }
    if (TerminalActive()) TerminalLog(priority, Prefixed(prefix, name, line, text));
    errno = saved_errno;
}

}  // namespace

void VLogTagged(int priority, const char* tag, int line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Emit(priority, Prefix::kTagged, tag, line, fmt, ap);
    va_end(ap);
}

void VLogNamed(int priority, const char* name, int line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Emit(priority, Prefix::kNamed, name, line, fmt, ap);
    va_end(ap);
}

void VLogPlain(int priority, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Emit(priority, Prefix::kNone, nullptr, 0, fmt, ap);
    va_end(ap);
}
