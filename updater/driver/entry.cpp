#include "updater/driver/entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "lib/boot/private_mounts.h"
#include "lib/files/trusted_file.h"
#include "lib/log.h"
#include "lib/proc/shell_run.h"
#include "lib/terminal.h"
#include "updater/base/paths.h"
#include "updater/base/settings.h"
#include "updater/driver/exit_note.h"
#include "updater/driver/modes.h"
#include "updater/driver/startup.h"

namespace {

constexpr char kLogTag[] = "updater";

void DisableNcq() {
    if (access(kDisableNcqScript, F_OK) != 0) return;
    if (VLIBCShellRun(kDisableNcqScript) == 0) VLOG_ERR("Disable NCQ done");
}

struct Ending {
    RunKind kind;
    int status;
};

Ending DispatchNetworkInstall(int argc, char** argv, const RunFlags& flags,
                              SettingsWriter& writer) {
    DisableNcq();
    if (flags.ondisk_check) return {RunKind::kOther, RunOnDiskCheckMode()};
    if (flags.recover_check) return {RunKind::kOther, RunRecoverCheckMode(flags.recover_root)};
    return {RunKind::kUpdate, RunUpdate(argc, argv, writer)};
}

Ending DispatchNormalSystem(int argc, char** argv, const RunFlags& flags, SettingsWriter& writer) {
    if (flags.ondisk_check) {
        VLOG_ERR("Bad parameters: is network install: %d", 0);
        return {RunKind::kOnDiskRefused, -1};
    }
    if (flags.recover_check) return {RunKind::kOther, RunRecoverCheckMode(flags.recover_root)};
    if (flags.precheck) return {RunKind::kOther, RunPreCheckMode()};
    if (flags.pre_hook) return {RunKind::kOther, RunPreHookMode()};
    if (flags.post_hook) return {RunKind::kOther, RunPostHookMode()};
    return {RunKind::kUpdate, RunUpdate(argc, argv, writer)};
}

Ending Run(int argc, char** argv) {
    // The one writer of the settings, handed to the steps that fill them.
    const std::unique_ptr<SettingsWriter> writer = ClaimSettingsWriter();
    if (auto status = UPDTStartUp(argc, argv, *writer)) return {RunKind::kOther, *status};
    const RunFlags& flags = UpdaterRunFlags();
    return UpdaterSettings().network_install ? DispatchNetworkInstall(argc, argv, flags, *writer)
                                             : DispatchNormalSystem(argc, argv, flags, *writer);
}

}  // namespace

int UpdaterMain(int argc, char** argv) {
    // Whatever the caller's umask, nothing the program or its children create
    // is writable by anyone but root.
    umask(kCreationMask);
    // A hang-up (the operator's SSH session or terminal gone) must not cut an
    // update short: it is ignored here and, since an ignored signal stays
    // ignored across exec, in every child, which the terminal's hang-up
    // reaches too. The terminal mirror stops at its first failed write.
    static_cast<void>(signal(SIGHUP, SIG_IGN));  // fails only for an invalid signal
    // The boot partitions are mounted where no other process can reach them;
    // a failure is logged, and the mounts stay where everyone sees them.
    if (geteuid() == 0) static_cast<void>(EnterPrivateMounts());
    // An operator at a terminal sees the run as it goes, and why it stopped.
    TerminalStart();
    const Ending ending = Run(argc, argv);
    TerminalFinish();
    if (TerminalActive()) {
        const std::string note = ExitNote(ending.kind, ending.status, geteuid());
        if (!note.empty()) TerminalSay(note);
    }
    return ending.status;
}
