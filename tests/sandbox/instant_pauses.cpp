/*
 * Builds a classic BPF program for seccomp as a static array and writes its raw instructions to a
 * file for bubblewrap's --seccomp to load.
 */
#include "tests/sandbox/instant_pauses.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>

#include <cstddef>
#include <string>

#include "tests/sandbox/host_files.h"

namespace sandbox {

// The program allows anything not built for x86-64 by jumping three steps ahead, and sends
// clock_nanosleep (jumping two) and nanosleep (jumping one) to the errno return.
void WriteInstantPausesFilter(const std::string& path) {
    // An errno of 0 is a return value of 0: the call does nothing and succeeds.
    static const sock_filter kProgram[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clock_nanosleep, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_nanosleep, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
    };
    // The file holds only the seven instructions of 8 bytes each, 56 bytes in all, with no header.
    WriteHostFile(path, std::string(reinterpret_cast<const char*>(kProgram), sizeof(kProgram)));
}

}  // namespace sandbox
