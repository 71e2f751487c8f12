#include "lib/files/fresh_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/files/trusted_file.h"
#include "lib/log.h"

namespace {

constexpr char kLogTag[] = "file_create_fresh";
// The new file's name beside path, which keeps what the exchange takes from path.
constexpr char kBesideTemplate[] = ".XXXXXX";
constexpr int kCreateRounds = 8;

// What the exchange took from path now stands at aside: a file of root's
// (left by an earlier run) is removed, anything else is kept there, logged
// with its owner.
void SetAside(const char* path, const std::string& aside) {
    struct stat st;
    if (lstat(aside.c_str(), &st) != 0) return;  // gone already
    if (st.st_uid == kTrustedOwner && !S_ISDIR(st.st_mode)) {
        if (unlink(aside.c_str()) != 0 && errno != ENOENT) {
            VLOG_ERR("failed to remove %s [%m]", aside.c_str());
        }
        return;
    }
    VLOG_ERR("%s belongs to user %u: moving it aside", path, static_cast<unsigned>(st.st_uid));
    VLOG_ERR("%s moved aside to %s", path, aside.c_str());
}

}  // namespace

// The new file is made beside the name and put at the name in one step: a
// rename that replaces nothing when the name is free, else an exchange of the
// two names. The name is never free in between, so another user who puts
// something there again the moment it goes never gets it; a round is lost
// only when the name came or went between the two renames.
UniqueFd CreateFreshFileAt(const char* path, mode_t mode) {
    for (int round = 0; round < kCreateRounds; ++round) {
        std::string aside = std::string(path) + kBesideTemplate;
        UniqueFd fd(mkostemp(aside.data(), O_CLOEXEC));
        if (!fd) break;
        if (fchmod(fd.get(), mode) != 0) {  // whatever the umask
            const int error = errno;
            static_cast<void>(unlink(aside.c_str()));
            errno = error;
            break;
        }
        if (renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path, RENAME_NOREPLACE) == 0) return fd;
        if (errno == EEXIST &&
            renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path, RENAME_EXCHANGE) == 0) {
            SetAside(path, aside);
            return fd;
        }
        const int error = errno;
        static_cast<void>(unlink(aside.c_str()));  // still the new, empty file
        errno = error;
        if (error != EEXIST && error != ENOENT) break;
    }
    VLOG_ERR("failed to create %s [%m]", path);
    return UniqueFd();
}

bool CreateFreshFile(const char* path) {
    UniqueFd fd = CreateFreshFileAt(path, kCreatedFileMode);
    return fd && ::close(fd.release()) == 0;
}
