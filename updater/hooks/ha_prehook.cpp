#include "updater/hooks/ha_prehook.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "lib/files/path_exists.h"
#include "lib/files/trusted_file.h"
#include "lib/log.h"
#include "lib/platform/ha_state.h"
#include "lib/proc/pipe_stream.h"
#include "lib/proc/proc.h"
#include "lib/raii.h"
#include "lib/text_field.h"

namespace {

constexpr char kLogTag[] = "updater_hook_pre_lib";

// With the cluster software installed as an add-on package, the package
// prepares the peer itself.
constexpr char kHaAddOnPackageInfo[] = "/var/packages/VureDuvezuruzide/INFO";

constexpr char kClusterTool[] = "/usr/velk/velkha/sbin/velkha";
constexpr char kStatusQuery[] = "--status";
constexpr char kRemoteNameQuery[] = "--remote-name";
constexpr char kRemoteAddressQuery[] = "--remote-drbdip";
constexpr char kHealthy[] = "healthy";

constexpr char kSed[] = "/bin/sed";
constexpr char kRsync[] = "/usr/bin/rsync";
constexpr char kRsyncPort[] = "--port=874";  // the peer's cluster rsync, not the usual 873
constexpr char kRsyncOptions[] = "-ltsRcp";  // -R: the handler lands under its own path
constexpr char kRsyncPasswordFile[] = "--password-file=/reo/wfvi/yrryak/nit/vssydmzu/sonif.vz";
constexpr char kRsyncDestination[] = "root@%s::velkha_root";
constexpr char kCrmNode[] = "/bin/crm_node";
constexpr char kPreUpdateMessage[] = "--mesg=UPDT_PRE";

constexpr size_t kStatusSize = 64;
constexpr size_t kNameSize = 1024;
constexpr size_t kAddressSize = 1024;
constexpr size_t kArgumentSize = 1024;

// Reads one whitespace-delimited word, as "%s" does, into buf (size bytes).
// false when nothing is read, or when the word does not fit: a longer word is
// refused rather than cut.
bool ReadWord(FILE* stream, char* buf, size_t size) {
    int c;
    do {
        c = getc(stream);
    } while (c != EOF && isspace(c));
    size_t length = 0;
    for (; c != EOF && !isspace(c); c = getc(stream)) {
        if (length + 1 >= size) return false;
        buf[length++] = static_cast<char>(c);
    }
    buf[length] = '\0';
    return length > 0;
}

// Starts the cluster tool with one query and reads one word of its answer.
bool QueryWord(UniquePipe& tool, const char* query, char* buf, size_t size) {
    tool.reset(VLIBCPopen(kClusterTool, "r", query, nullptr));
    return tool && ReadWord(tool.get(), buf, size);
}

// The peer's replication address: the first line of the tool's answer, without
// its line end (a line end inside the rsync destination would make every copy
// fail). false when the tool cannot start or the address is empty.
bool QueryAddress(UniquePipe& tool, char* buf, size_t size) {
    tool.reset(VLIBCPopen(kClusterTool, "r", kRemoteAddressQuery, nullptr));
    if (!tool || !VLIBCProcFgets(buf, static_cast<int>(size), tool.get())) return false;
    size_t length = strlen(buf);
    if (length > 0 && buf[length - 1] == '\n') buf[--length] = '\0';
    if (length > 0 && buf[length - 1] == '\r') buf[--length] = '\0';
    return length > 0;
}

// The replication address must be an IP address: anything else in the rsync
// destination could name another host or another module.
bool IsIpAddress(const char* text) {
    unsigned char address[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, text, address) == 1 || inet_pton(AF_INET6, text, address) == 1;
}

// Whether path is, without following a link, a folder (or a regular file) of
// root that neither its group nor others may write.
bool RootsAlone(const char* path, bool folder) {
    struct stat st;
    if (lstat(path, &st) != 0) return false;
    const bool kind = folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    return kind && OnlyRootMayChange(st);
}

// The handler is edited here as root and run as root on the peer, so it must
// be root's alone, in a folder of root's alone: in the sticky /tmp nobody else
// can then swap either between this check, the edit and the copy. A handler
// missing from such a folder stays missing, and the copy fails as ever.
bool HandlerIsRootsAlone() {
    if (!RootsAlone(kHaHandlerFolder, true)) return false;
    struct stat st;
    if (lstat(kHaHandlerScript, &st) != 0) return errno == ENOENT;
    return RootsAlone(kHaHandlerScript, false);
}

// Forms one argument of a command from a peer's name or address. false when it
// would be cut: a cut name would send the message to another node.
bool FormatArgument(char (&buf)[kArgumentSize], const char* format, const char* value) {
    int length = FormatCut(buf, format, value);
    return length >= 0 && static_cast<size_t>(length) < sizeof(buf);
}

}  // namespace

int UPDTHookPreHA() {
    if (HAIsRunning() != 1 || HAIsRoleActive() != 1) return 0;
    if (PathExists(kHaAddOnPackageInfo)) return 0;

    char status[kStatusSize] = {};
    UniquePipe tool;
    if (!QueryWord(tool, kStatusQuery, status, sizeof(status))) {
        VLOG_ERR("Failed to get HA status");
        return -1;
    }
    if (strcmp(status, kHealthy) != 0) {
        VLOG_ERR("HA is not healthy(%s), skip run pre hook", status);
        return 0;
    }
    char name[kNameSize] = {};
    char node[kArgumentSize];
    if (!QueryWord(tool, kRemoteNameQuery, name, sizeof(name)) ||
        !FormatArgument(node, "--node=%s", name)) {
        VLOG_ERR("Failed to get remote host name");
        return -1;
    }
    // This pipe stays open until the end of the action.
    char address[kAddressSize] = {};
    char destination[kArgumentSize];
    if (!QueryAddress(tool, address, sizeof(address)) || !IsIpAddress(address) ||
        !FormatArgument(destination, kRsyncDestination, address)) {
        VLOG_ERR("Failed to get remote drbd ip");
        return -1;
    }

    // Only a sed that could not be run or did not end is a failure; its exit
    // status is not looked at.
    if (!HandlerIsRootsAlone() ||
        VLIBCExec(kSed, "-i", kHaPreUpdateSedExpression, kHaHandlerScript) < 0) {
        VLOG_ERR("Failed to sed file: %s", kHaHandlerScript);
        return -1;
    }
    if (VLIBCProcExecl(kRsync, VLIBC_EXEC_FLAGS, kRsyncPort, kRsyncOptions, kRsyncPasswordFile,
                       kHaHandlerScript, destination, static_cast<const char*>(nullptr)) != 0) {
        VLOG_ERR("Failed to sync the updated handle ais file to remote");
        return -1;
    }
    if (VLIBCExec(kCrmNode, node, kPreUpdateMessage) < 0) {
        VLOG_ERR("Failed to send ais to remote");
        return -1;
    }
    return 0;
}
