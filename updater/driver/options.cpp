#include "updater/driver/options.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/log.h"
#include "lib/text_field.h"
#include "updater/base/archive_trust.h"
#include "updater/base/exit_codes.h"
#include "updater/base/paths.h"
#include "updater/base/status.h"
#include "updater/driver/banner.h"
#include "updater/driver/modes.h"

namespace {

constexpr char kLogTag[] = "updater";
constexpr int kChdirFailed = 3;

// An option's value in its field whole: a value that does not fit is refused,
// never cut (a cut volume path names another folder).
template <size_t N>
bool CopyWhole(char (&field)[N], const char* value, int option) {
    if (strlen(value) >= N) {
        // Logged and reported here; the parse then ends with the refusal's status.
        static_cast<void>(
            RefuseOverlongValue(std::string("argument of -") + static_cast<char>(option), N - 1));
        return false;
    }
    CopyCut(field, value);
    return true;
}

// -f and -b work on the folder in argv[2], wherever their own argument stands:
// they behave as documented only when written first ("updater -f DIR").
std::optional<int> EnterSecondArgument(int argc, char** argv, UPDATER_SETTINGS& settings) {
    CopyCut(settings.work_dir, argc > 2 ? argv[2] : "");
    if (chdir(settings.work_dir) != 0) {
        VLOG_ERR("fail to chdir, errno = %d, %s", errno, strerror(errno));
        return kChdirFailed;
    }
    // What the folder holds goes onto the factory partition: only root's counts.
    char entered[sizeof(settings.work_dir)];
    if (!getcwd(entered, sizeof(entered)) || !UPDTArchiveFolderTrusted(entered))
        return kChdirFailed;
    return std::nullopt;
}

}  // namespace

std::optional<int> ParseOptions(int argc, char** argv, UPDATER_SETTINGS& settings,
                                RunFlags& flags) {
    optind = 0;  // a full re-initialisation of the parser
    int option;
    while ((option = getopt(argc, argv, kUpdaterOptionString)) != -1) {
        switch (option) {
            case 'h': {
                // Help ends with 0 as documented, even when it could not be written.
                const bool printed = PrintBanner(stdout);
                if (!PrintUsage(stdout) || !printed) VLOG_ERR("failed to print the usage [%m]");
                return 0;
            }
            case 'g':
                settings.group_update = true;
                if (settings.emmc_boot) CopyCut(settings.volume, "/tmp");
                break;
            case 'x':
                flags.force_decompress = true;
                break;
            case 's':
                flags.finish_with_s = true;
                break;
            case 'p':
                flags.precheck = true;
                CopyCut(settings.program_path, argv[0]);  // the pre-check takes its folder
                break;
            case 'i':
                flags.recover_backup = true;
                break;
            case 'v':
                if (!CopyWhole(settings.volume, optarg, option)) return -1;
                break;
            case 'r':
                if (!CopyWhole(settings.volume, optarg, option)) return -1;
                settings.small_update = true;
                break;
            case 'd':
                if (!CopyWhole(settings.volume, optarg, option)) return -1;
                flags.ondisk_check = true;
                break;
            case 'a':
                if (!CopyWhole(flags.recover_root, optarg, option)) return -1;
                flags.recover_check = true;
                break;
            case 'k':
                if (strcmp(optarg, "pre") == 0) {
                    flags.pre_hook = true;
                } else if (strcmp(optarg, "post") == 0) {
                    flags.post_hook = true;
                } else {
                    VLOG_ERR("updater: invalid option for -k [pre/post]");
                    return RefuseCommandLine();
                }
                break;
            case 'l':
                if (*optarg) CopyCut(settings.language, optarg);  // part of a file path: cut
                break;
            case 'f':
                if (auto failed = EnterSecondArgument(argc, argv, settings)) return failed;
                // The loader goes onto the factory partition only from an
                // archive that the installed keys, if any, vouch for.
                if (UPDTArchiveSignatureCheck(".") == ArchiveSignature::kRefused) {
                    return UPDT_ERR_SIGNATURE;
                }
                return RunFactoryPartitionMode();
            case 'b':
                if (auto failed = EnterSecondArgument(argc, argv, settings)) return failed;
                VLOG_ERR("Skip BIOS upgrade with this platform.");
                return 0;
            default:
                VLOG_ERR("updater: invalid option [%c]", option);
                return RefuseCommandLine();
        }
    }
    return std::nullopt;
}
