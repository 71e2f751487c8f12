// What another user of the appliance does to the names and locks that the
// updater shares with everyone, faster than a shell could:
//
//   other-user-tool make-boot-lock
//       makes the boot semaphore set, free (value 1), and leaves: run as root,
//       it is the set a root program of the appliance would have made.
//   other-user-tool hold-boot-lock [--create] PIDFILE READY
//       takes the boot semaphore (made first, by this user, with --create),
//       writes its pid to PIDFILE, creates READY and keeps it until killed.
//   other-user-tool keep-name PATH dir|file READY
//       puts a folder or a file of its own at PATH, creates READY once it
//       watches, and puts one there again whenever PATH is removed or moved
//       away, until killed.
//   other-user-tool sit-in-mount DIR READY
//       waits for a file system to be mounted at DIR, makes it its current
//       folder (which keeps the mount busy), creates READY and stays.
//   other-user-tool take-boot-lock-once-held FLAG RESULT READY
//       creates READY, waits until the file FLAG (the install flag) reads 1,
//       then queues for the boot semaphore; writes "taken" to RESULT and keeps
//       it until killed, or "refused: ERROR" when it may not even ask.
//   other-user-tool churn-boot-lock READY
//       creates READY, then makes the boot semaphore set and removes it again
//       in a loop, until killed.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr key_t kBootSemaphoreKey = 0x09335808;

int Fail(const char* what) {
    fprintf(stderr, "other-user-tool: %s: %s\n", what, strerror(errno));
    return 1;
}

bool Touch(const char* path, const std::string& content = "") {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool written =
        write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return close(fd) == 0 && written;
}

[[noreturn]] void StayForever() {
    for (;;) pause();
}

int MakeBootLock() {
    int id = semget(kBootSemaphoreKey, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (id < 0 || semctl(id, 0, SETVAL, 1) != 0) return Fail("make the boot lock");
    return 0;
}

int HoldBootLock(bool create, const char* pid_file, const char* ready) {
    if (create && MakeBootLock() != 0) return 1;
    int id = semget(kBootSemaphoreKey, 1, 0);
    struct sembuf take = {0, -1, SEM_UNDO};
    if (id < 0 || semop(id, &take, 1) != 0) return Fail("take the boot lock");
    if (!Touch(pid_file, std::to_string(getpid())) || !Touch(ready)) return Fail(pid_file);
    StayForever();
}

bool PutAt(const std::string& path, bool folder) {
    if (folder) return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return (fd >= 0 && close(fd) == 0) || errno == EEXIST;
}

int KeepName(const std::string& path, bool folder, const char* ready) {
    const size_t slash = path.rfind('/');
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, parent.c_str(), IN_DELETE | IN_MOVED_FROM) < 0) {
        return Fail("watch the folder");
    }
    if (!PutAt(path, folder) || !Touch(ready)) return Fail(path.c_str());
    alignas(struct inotify_event) char events[16384];
    for (;;) {
        const ssize_t length = read(watch, events, sizeof(events));
        if (length <= 0) {
            if (errno == EINTR) continue;
            return Fail("read the events");
        }
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
            if (event->len > 0 && name == event->name) static_cast<void>(PutAt(path, folder));
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
}

// Whether a file system other than its parent's is mounted at dir.
bool MountedAt(const std::string& dir) {
    struct stat point, parent;
    return stat(dir.c_str(), &point) == 0 && stat((dir + "/..").c_str(), &parent) == 0 &&
           point.st_dev != parent.st_dev;
}

int SitInMount(const std::string& dir, const char* ready) {
    for (;;) {
        if (MountedAt(dir) && chdir(dir.c_str()) == 0) {
            struct stat here, parent;
            // Still the mount (not the folder below a mount that just went)?
            if (stat(".", &here) == 0 && stat("..", &parent) == 0 && here.st_dev != parent.st_dev)
                break;
            if (chdir("/") != 0) return Fail("leave the folder");
        }
        usleep(1000);
    }
    if (!Touch(ready)) return Fail(ready);
    StayForever();
}

// Whether the file at path begins with c.
bool Reads(const char* path, char c) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char first = 0;
    const bool read_one = read(fd, &first, 1) == 1;
    close(fd);
    return read_one && first == c;
}

int TakeBootLockOnceHeld(const char* flag, const char* result, const char* ready) {
    if (!Touch(ready)) return Fail(ready);
    while (!Reads(flag, '1')) usleep(1000);
    const int id = semget(kBootSemaphoreKey, 1, 0);
    struct sembuf take = {0, -1, SEM_UNDO};
    if (id < 0 || semop(id, &take, 1) != 0) {
        const std::string refused = std::string("refused: ") + strerror(errno);
        return Touch(result, refused) ? 0 : Fail(result);
    }
    if (!Touch(result, "taken")) return Fail(result);
    StayForever();
}

int ChurnBootLock(const char* ready) {
    if (!Touch(ready)) return Fail(ready);
    for (;;) {
        const int id = semget(kBootSemaphoreKey, 1, IPC_CREAT | IPC_EXCL | 0666);
        if (id >= 0) static_cast<void>(semctl(id, 0, IPC_RMID));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "make-boot-lock" && argc == 2) return MakeBootLock();
    if (command == "hold-boot-lock" && argc == 4) return HoldBootLock(false, argv[2], argv[3]);
    if (command == "hold-boot-lock" && argc == 5 && strcmp(argv[2], "--create") == 0) {
        return HoldBootLock(true, argv[3], argv[4]);
    }
    if (command == "keep-name" && argc == 5) {
        return KeepName(argv[2], strcmp(argv[3], "dir") == 0, argv[4]);
    }
    if (command == "sit-in-mount" && argc == 4) return SitInMount(argv[2], argv[3]);
    if (command == "take-boot-lock-once-held" && argc == 5) {
        return TakeBootLockOnceHeld(argv[2], argv[3], argv[4]);
    }
    if (command == "churn-boot-lock" && argc == 3) return ChurnBootLock(argv[2]);
    fprintf(stderr, "usage: see the head of other_user_tool.cpp\n");
    return 2;
}
