// Loading the installed public keys, trusted only when root alone controls
// them.
#include "lib/signature/installed_keys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "lib/files/trusted_file.h"
#include "lib/raii.h"

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kKeyFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

std::string ErrnoText(int error) {
    return strerror(error);
}

// What makes a folder untrusted, or empty when root alone controls it.
std::string FolderProblem(const struct stat& st, const std::string& path) {
    if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
    if (st.st_uid != kTrustedOwner) {
        return path + " belongs to uid " + std::to_string(st.st_uid) + ", not root";
    }
    if ((st.st_mode & S_IWOTH) != 0) return path + " is writable by others";
    if ((st.st_mode & S_IWGRP) != 0) return path + " is writable by its group";
    return {};
}

// What makes a key file untrusted (IsTrustedFile's rules, told apart).
std::string KeyFileProblem(const struct stat& st, const std::string& path) {
    if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    if (st.st_uid != kTrustedOwner) {
        return path + " belongs to uid " + std::to_string(st.st_uid) + ", not root";
    }
    if (st.st_nlink != 1) return path + " has " + std::to_string(st.st_nlink) + " links";
    if ((st.st_mode & S_IWOTH) != 0) return path + " is writable by others";
    if ((st.st_mode & S_IWGRP) != 0) return path + " is writable by its group";
    return IsTrustedFile(st) ? std::string() : path + " is not a trusted file";
}

// Why the entry name of parent could not be opened as a folder.
std::string OpenFolderProblem(int parent, const char* name, const std::string& path, int error) {
    struct stat st;
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
        if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
    }
    return "cannot open " + path + ": " + ErrnoText(error);
}

// The folder of keys, opened, or why not: kNoKeys or kRefused.
struct KeyFolder {
    UniqueFd fd;
    std::string path;  // as walked, without repeated or trailing slashes
    KeyLoad failure = KeyLoad::kRefused;
};

// Opens folder, walking from "/" one part at a time without following a
// link, and checks each folder on the way: false with the failure's kind in
// opened.failure and its reason in reason.
bool OpenKeyFolder(const char* folder, KeyFolder& opened, std::string& reason) {
    if (folder == nullptr || folder[0] != '/') {
        reason = std::string(folder ? folder : "(none)") + " is not an absolute path";
        return false;
    }
    std::string path = "/";
    UniqueFd dir(::open(path.c_str(), kFolderFlags));
    std::string_view rest = folder;
    for (;;) {
        struct stat st;
        if (!dir || fstat(dir.get(), &st) != 0) {
            reason = "cannot open " + path + ": " + ErrnoText(errno);
            return false;
        }
        if (std::string problem = FolderProblem(st, path); !problem.empty()) {
            reason = std::move(problem);
            return false;
        }
        while (rest.starts_with('/')) rest.remove_prefix(1);
        if (rest.empty()) break;
        const std::string part(rest.substr(0, rest.find('/')));
        rest.remove_prefix(part.size());
        if (part == "." || part == "..") {
            reason = std::string(folder) + " has a \".\" or \"..\" part";
            return false;
        }
        path += (path.size() > 1 ? "/" : "") + part;
        UniqueFd next(::openat(dir.get(), part.c_str(), kFolderFlags));
        if (!next) {
            const int error = errno;
            if (error == ENOENT) {
                reason = path + " does not exist";
                opened.failure = KeyLoad::kNoKeys;
                return false;
            }
            reason = OpenFolderProblem(dir.get(), part.c_str(), path, error);
            return false;
        }
        dir = std::move(next);
    }
    opened.fd = std::move(dir);
    opened.path = std::move(path);
    return true;
}

// The names of folder ending in ".pub", sorted: 0, or the errno of the
// listing that failed.
int KeyFileNames(int folder, std::vector<std::string>& names) {
    UniqueFd listing(::dup(folder));
    if (!listing) return errno;
    UniqueDir dir(fdopendir(listing.get()));
    if (!dir) return errno;
    static_cast<void>(listing.release());  // the stream owns it now
    for (;;) {
        errno = 0;
        const struct dirent* entry = readdir(dir.get());
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name.ends_with(kPublicKeySuffix)) names.emplace_back(name);
    }
    if (errno != 0) return errno;
    std::sort(names.begin(), names.end());
    return 0;
}

// Reads the key file name of folder into key: empty, or what is wrong.
std::string ReadKeyFile(int folder, const std::string& name, const std::string& path,
                        MinisignKey& key) {
    struct stat named;
    if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return "cannot examine " + path + ": " + ErrnoText(errno);
    }
    if (std::string problem = KeyFileProblem(named, path); !problem.empty()) return problem;
    UniqueFd fd(::openat(folder, name.c_str(), kKeyFileFlags));
    struct stat opened;
    if (!fd || fstat(fd.get(), &opened) != 0)
        return "cannot open " + path + ": " + ErrnoText(errno);
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        return path + " changed while it was opened";
    }
    if (std::string problem = KeyFileProblem(opened, path); !problem.empty()) return problem;

    // One byte more than the largest key file tells one that is too long.
    std::string text(kPublicKeyFileMaxBytes + 1, '\0');
    size_t length = 0;
    while (length < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + length, text.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "cannot read " + path + ": " + ErrnoText(errno);
        if (n == 0) break;
        length += static_cast<size_t>(n);
    }
    if (length > kPublicKeyFileMaxBytes) return path + " is too long for a public key";
    text.resize(length);
    if (!ParseMinisignKey(text, &key)) return path + " is not a minisign public key";
    return {};
}

}  // namespace

KeyLoad LoadInstalledKeys(const char* folder, std::vector<MinisignKey>* keys, std::string* reason) {
    keys->clear();
    reason->clear();
    KeyFolder opened;
    if (!OpenKeyFolder(folder, opened, *reason)) return opened.failure;
    std::vector<std::string> names;
    if (const int error = KeyFileNames(opened.fd.get(), names); error != 0) {
        *reason = "cannot list " + opened.path + ": " + ErrnoText(error);
        return KeyLoad::kRefused;
    }
    if (names.empty()) {
        *reason = opened.path + " holds no " + kPublicKeySuffix + " file";
        return KeyLoad::kNoKeys;
    }
    std::vector<MinisignKey> loaded;
    for (const std::string& name : names) {
        const std::string path = opened.path + (opened.path.size() > 1 ? "/" : "") + name;
        MinisignKey key{};
        if (std::string problem = ReadKeyFile(opened.fd.get(), name, path, key); !problem.empty()) {
            *reason = std::move(problem);
            return KeyLoad::kRefused;
        }
        loaded.push_back(key);
    }
    *keys = std::move(loaded);
    return KeyLoad::kLoaded;
}
