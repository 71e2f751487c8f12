#include "updater/update/pgsql_dump.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/error_state.h"
#include "lib/files/durable.h"
#include "lib/files/fresh_file.h"
#include "lib/files/kv_file.h"
#include "lib/log.h"
#include "lib/proc/proc.h"
#include "lib/raii.h"
#include "updater/base/build_number.h"
#include "updater/base/status.h"

namespace {

constexpr char kLogTag[] = "updater";
constexpr char kScriptPath[] = "/tmp/.@DDPGDUMP.sh";
constexpr uint32_t kLastBuildToDump = 5873;
constexpr size_t kBuildNumberSize = 256;
// What the script names.
constexpr char kPgsqlServiceLink[] = "/var/services/pgsql";
constexpr char kPgsqlStartScript[] = "/usr/velk/etc.defaults/rc.sysv/S20pgsql.sh";
constexpr char kPgsqlOtherScript[] = "/usr/velk/etc.defaults/rc.sysv/pgsql.sh";
constexpr char kPgDumpAll[] = "/usr/bin/pg_dumpall";
constexpr char kDumpFile[] = "pgsql-32bit.sql";
// pg_dumpall writes here; the dump takes its name only once it is complete and
// on the disk, since the next system starts from whatever stands at that name.
constexpr char kPartialDump[] = "pgsql-32bit.sql.part";
constexpr char kDumpLog[] = "pg_upgrade_dump.log";
// What the message file says when the dump failed (the update goes on).
constexpr char kDumpMessageKey[] = "pgsqldump";
constexpr char kDumpFailedMessage[] = "failed";

// Writes the script into a new file of our own (fresh_file.h), so what runs is
// what we wrote.
bool WriteScript() {
    UniqueFd fd = CreateFreshFileAt(kScriptPath, 0644);
    if (!fd) {
        VLOG_ERR("failed to create script for upgrading PostgreSQL [%m]");
        return false;
    }
    const size_t length = strlen(kPgsqlDumpScript);
    if (VLIBCProcWrite(fd.get(), kPgsqlDumpScript, length) != static_cast<ssize_t>(length) ||
        ::close(fd.release()) != 0) {
        VLOG_ERR("failed to write %s [%m]", kScriptPath);
        return false;
    }
    return true;
}

// The script's start and stop scripts: the first that is there.
const char* PgsqlScript() {
    return access(kPgsqlStartScript, F_OK) == 0 ? kPgsqlStartScript : kPgsqlOtherScript;
}

// The database folder, as the script finds it: the target of the services
// link, or "" (the top folder) when that cannot be read.
std::string DatabaseFolder() {
    char target[4096] = {};
    const ssize_t length = readlink(kPgsqlServiceLink, target, sizeof(target) - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// The account owns the folder, so a name there is opened without following a
// link or blocking, and only a regular file counts.
bool SyncRegularFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    bool synced = fd && fstat(fd.get(), &st) == 0;
    if (synced && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        synced = false;
    }
    if (synced && fsync(fd.get()) == 0) return true;
    VLOG_ERR("failed to sync %s [%m]", path.c_str());
    return false;
}

std::string InFolder(const std::string& folder, const char* name) {
    return folder + "/" + name;
}

std::string Shown(const std::string& folder) {
    return folder.empty() ? "/" : folder;
}

// Nothing stands at the dump's names before pg_dumpall starts, so that a dump
// that fails or is cut short leaves no file the next system could start from.
bool ClearDumpNames(const std::string& folder) {
    for (const char* name : {kDumpFile, kPartialDump}) {
        const std::string path = InFolder(folder, name);
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            VLOG_ERR("failed to remove %s [%m]", path.c_str());
            return false;
        }
    }
    if (SyncFolder(Shown(folder).c_str())) return true;
    VLOG_ERR("failed to sync %s [%m]", Shown(folder).c_str());
    return false;
}

// A complete dump takes its name: its data, then the name, then the log beside
// it reach the disk before the update reports its end.
bool PlaceDump(const std::string& folder) {
    const std::string partial = InFolder(folder, kPartialDump);
    const std::string dump = InFolder(folder, kDumpFile);
    if (!SyncRegularFile(partial)) return false;
    if (!RenameDurably(partial.c_str(), dump.c_str())) {
        VLOG_ERR("failed to put %s in place [%m]", dump.c_str());
        return false;
    }
    const std::string log = InFolder(folder, kDumpLog);
    return access(log.c_str(), F_OK) != 0 || SyncRegularFile(log);
}

// The dump line of the script: pg_dumpall writing into the database folder,
// with its output in the log beside the dump. The folder belongs to the
// database's account, which could put links at those names: the dump runs as
// that account, so it writes nowhere the account could not write itself. A
// folder of root's that others may write is refused. The exit status, or -1.
int RunDumpLine(const std::string& folder) {
    struct stat st;
    const std::string shown = Shown(folder);
    if (stat(shown.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        VLOG_ERR("the database folder %s cannot be used [%m]", shown.c_str());
        return -1;
    }
    if (st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        VLOG_ERR("refused to dump into %s: others may write there (mode %o)", shown.c_str(),
                 static_cast<unsigned>(st.st_mode & 07777));
        return -1;
    }
    if (!ClearDumpNames(folder)) return -1;
    const std::string partial = InFolder(folder, kPartialDump);
    const std::string log = InFolder(folder, kDumpLog);
    const pid_t parent = getpid();
    pid_t child = VLIBCProcFork(VLIBC_EXEC_FLAGS);
    if (child < 0) return -1;
    if (child == 0) {
        if (st.st_uid != 0 &&
            (setgroups(0, nullptr) != 0 || setgid(st.st_gid) != 0 || setuid(st.st_uid) != 0)) {
            _exit(126);
        }
        // A change of user clears the parent-death signal: the dump must still
        // die with the program.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) _exit(126);
        execl(kPgDumpAll, kPgDumpAll, "-U", "postgres", "--disable-triggers", "-f", partial.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    const int result = ended == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (result == 0 && PlaceDump(folder)) return 0;
    if (unlink(partial.c_str()) != 0 && errno != ENOENT) {
        VLOG_ERR("failed to remove %s [%m]", partial.c_str());
    }
    return result == 0 ? -1 : result;
}

// The script's three lines, as it runs them: start, dump, stop. The result is
// the stop's, or the dump's when the stop succeeded: a dump that failed is a
// failure even when the database stopped cleanly.
int RunDumpScript() {
    const char* script = PgsqlScript();
    if (VLIBCExec(script, "start") != 0) VLOG_ERR("%s start failed", script);
    const int dumped = RunDumpLine(DatabaseFolder());
    if (dumped != 0) VLOG_ERR("%s failed", kPgDumpAll);
    const int stopped = VLIBCExec(script, "stop");
    return stopped != 0 ? stopped : dumped;
}

bool Dump() {
    const SystemBuildNumber build = ReadSystemBuildNumber(kBuildNumberSize);
    if (build.result < 0) {
        VLOG_ERR("Failed to get build number");
        return false;
    }
    if (build.number > kLastBuildToDump) return true;
    if (!WriteScript()) return false;
    if (access(kScriptPath, F_OK) != 0 || RunDumpScript() != 0) {
        VLOG_ERR("failed to dump database" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return false;
    }
    return true;
}

}  // namespace

const char kPgsqlDumpScript[] =
    "#!/bin/sh \n"
    "_PGDATA=/var/services/pgsql \n"
    "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" \n"
    "if [ -f /usr/velk/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
    "\tPGSQL_SCRIPT=\"/usr/velk/etc.defaults/rc.sysv/S20pgsql.sh\" \n"
    "else \n"
    "\tPGSQL_SCRIPT=\"/usr/velk/etc.defaults/rc.sysv/pgsql.sh\" \n"
    "fi \n"
    "${PGSQL_SCRIPT} start \n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
    "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
    "${PGSQL_SCRIPT} stop \n";
static_assert(sizeof(kPgsqlDumpScript) - 1 == 431);

void UPDTDumpOldPgsql() {
    bool dumped = Dump();
    if (unlink(kScriptPath) != 0 && errno != ENOENT)
        VLOG_ERR("failed to remove %s [%m]", kScriptPath);
    if (dumped) return;
    VLOG_ERR("Failed to dump pgsql database.");
    if (UPDTMessageSet(kDumpMessageKey, kDumpFailedMessage) < 0) {
        VLOG_ERR("Failed to VLIBCFileSetKeyValue" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
    }
}
