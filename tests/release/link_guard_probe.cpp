// Calls that static glibc serves only by loading modules at run time, one per
// PROBE_ name; without a name the program makes none of them. link_guard.cmake
// links each with the release binary's link options.
#include <dlfcn.h>
#include <grp.h>
#include <iconv.h>
#include <netdb.h>
#include <pwd.h>

#include <clocale>

int main() {
#if defined(PROBE_getpwnam)
    return getpwnam("root") != nullptr;
#elif defined(PROBE_getgrgid)
    return getgrgid(0) != nullptr;
#elif defined(PROBE_getaddrinfo)
    addrinfo* found = nullptr;
    return getaddrinfo("localhost", nullptr, nullptr, &found);
#elif defined(PROBE_dlopen)
    return dlopen("libc.so.6", RTLD_NOW) != nullptr;
#elif defined(PROBE_iconv_open)
    return iconv_open("UTF-8", "UTF-16") != reinterpret_cast<iconv_t>(-1);
#elif defined(PROBE_setlocale)
    return setlocale(LC_ALL, "") != nullptr;
#else
    return 0;
#endif
}
