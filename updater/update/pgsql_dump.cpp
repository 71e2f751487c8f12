#include "updater/update/pgsql_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/error_state.h"
#include "lib/files/kv_file.h"
#include "lib/log.h"
#include "lib/proc/proc.h"
#include "updater/base/build_number.h"

namespace {

constexpr char kLogTag[] = "updater";
constexpr char kScriptPath[] = "/tmp/.@DDPGDUMP.sh";
constexpr uint32_t kLastBuildToDump = 5873;
constexpr size_t kBuildNumberSize = 256;

// Writes the script into a file of our own: any file standing at the path is
// removed first and a link is never followed, so what runs is what we wrote.
bool WriteScript() {
    unlink(kScriptPath);
    int fd = ::open(kScriptPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        VLOG_ERR("failed to create script for upgrading PostgreSQL [%m]");
        return false;
    }
    size_t length = strlen(kPgsqlDumpScript);
    bool written = write(fd, kPgsqlDumpScript, length) == static_cast<ssize_t>(length);
    close(fd);
    return written;
}

bool Dump() {
    const SystemBuildNumber build = ReadSystemBuildNumber(kBuildNumberSize);
    if (build.result < 0) {
        VLOG_ERR("Failed to get build number");
        return false;
    }
    if (build.number > kLastBuildToDump) return true;
    if (!WriteScript()) return false;
    if (access(kScriptPath, F_OK) != 0 || VLIBCExec("/bin/sh", kScriptPath) != 0) {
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
    unlink(kScriptPath);
    if (!dumped) VLOG_ERR("Failed to dump pgsql database.");
}
