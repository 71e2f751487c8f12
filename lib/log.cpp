#include "lib/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// Formats with the caller's errno in place, so that "%m" reports it.
std::string Format(int saved_errno, const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    errno = saved_errno;
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    std::string text(static_cast<size_t>(n), '\0');
    errno = saved_errno;
    vsnprintf(text.data(), text.size() + 1, fmt, ap);
    return text;
}

}  // namespace

void VLogTagged(int priority, const char* tag, int line, const char* fmt, ...) {
    int saved_errno = errno;
    va_list ap;
    va_start(ap, fmt);
    std::string text = Format(saved_errno, fmt, ap);
    va_end(ap);
    syslog(priority, "%s:%d %s", tag, line, text.c_str());
    errno = saved_errno;
}

void VLogNamed(int priority, const char* name, int line, const char* fmt, ...) {
    int saved_errno = errno;
    va_list ap;
    va_start(ap, fmt);
    std::string text = Format(saved_errno, fmt, ap);
    va_end(ap);
    syslog(priority, "%s(%d): %s", name, line, text.c_str());
    errno = saved_errno;
}

void VLogPlain(int priority, const char* fmt, ...) {
    int saved_errno = errno;
    va_list ap;
    va_start(ap, fmt);
    std::string text = Format(saved_errno, fmt, ap);
    va_end(ap);
    syslog(priority, "%s", text.c_str());
    errno = saved_errno;
}
