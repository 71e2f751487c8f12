#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/unit/test_files.h"

// What another user can leave at a name in /tmp before the program uses it,
// for unit tests that run as root inside a sandbox. The tests plant as root
// and hand the plant over to the user, which is what the user could have
// made; a hard link to a root-only file stands for a kernel that lets users
// link to files they cannot write (fs.protected_hardlinks = 0).
namespace hostile {

inline constexpr uid_t kUser = 1000;

// The root-only file that a link or a hard link at the name leads to.
inline constexpr char kVictim[] = "/tmp/root-only";
inline constexpr char kVictimText[] = "root's own\n";

enum class Plant {
    kUsersFile,      // a file of the user, open to all, with content of theirs
    kRootFileOpen,   // a file of root that others may write
    kGroupWritable,  // a file of root that its group may write
    kHardLink,       // a second name of a root-only file
    kLink,           // a symbolic link to a root-only file
    kDanglingLink,   // a symbolic link to nothing yet
    kFifo,           // a FIFO of the user: an open for reading would block
    kUsersFolder,    // a folder of the user
};

struct Case {
    const char* what;
    Plant plant;
};

inline const std::vector<Case>& AllPlants() {
    static const std::vector<Case> cases = {
        {"another user's file", Plant::kUsersFile},
        {"root file writable by others", Plant::kRootFileOpen},
        {"root file writable by its group", Plant::kGroupWritable},
        {"hard link to a root-only file", Plant::kHardLink},
        {"link to a root-only file", Plant::kLink},
        {"dangling link", Plant::kDanglingLink},
        {"another user's FIFO", Plant::kFifo},
        {"another user's folder", Plant::kUsersFolder},
    };
    return cases;
}

// Removes whatever stands at path (a plant or what replaced it).
inline void Clear(const std::string& path) {
    unlink(path.c_str());
    rmdir(path.c_str());
}

// Clears path and plants there; content is what a planted file holds.
inline void PlantAt(Plant plant, const std::string& path, const std::string& content) {
    Clear(path);
    testfiles::Write(kVictim, kVictimText, 0600);
    switch (plant) {
        case Plant::kUsersFile:
            testfiles::Write(path, content, 0666);
            (void)chown(path.c_str(), kUser, kUser);
            break;
        case Plant::kRootFileOpen:
            testfiles::Write(path, content, 0666);
            break;
        case Plant::kGroupWritable:
            testfiles::Write(path, content, 0664);
            break;
        case Plant::kHardLink:
            (void)link(kVictim, path.c_str());
            break;
        case Plant::kLink:
            (void)symlink(kVictim, path.c_str());
            break;
        case Plant::kDanglingLink:
            unlink((path + ".target").c_str());
            (void)symlink((path + ".target").c_str(), path.c_str());
            break;
        case Plant::kFifo:
            mkfifo(path.c_str(), 0666);
            (void)chown(path.c_str(), kUser, kUser);
            break;
        case Plant::kUsersFolder:
            mkdir(path.c_str(), 0777);
            (void)chown(path.c_str(), kUser, kUser);
            break;
    }
}

// Whether the root-only file is as it was, and no link led to a new file.
inline bool NothingReachedThroughThePlant(const std::string& path) {
    return testfiles::Read(kVictim) == kVictimText && !testfiles::Exists(path + ".target");
}

// The content of path when it is a regular file (reading a FIFO would block), else "".
inline std::string ReadIfFile(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? testfiles::Read(path) : "";
}

// Whether path now holds a file of root, mode 0644, with one link: what the
// program makes in place of a plant.
inline bool IsNewFileOfRoot(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & 07777) == 0644 && st.st_nlink == 1;
}

}  // namespace hostile
