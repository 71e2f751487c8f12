#pragma once

// The run modes the command line chooses among, each in the folder of its
// job. Each returns the process's exit status (-1 shows as 255).

#include "updater/boot/boot_media.h"    // -a ROOT, -f DIR
#include "updater/checks/checks.h"      // -d VOL
#include "updater/hooks/hooks.h"        // -k pre, -k post
#include "updater/precheck/precheck.h"  // -p
#include "updater/update/update.h"      // no mode option
