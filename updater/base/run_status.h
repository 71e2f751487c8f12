#pragma once

#include "updater/base/exit_codes.h"

// How an update run stands: the exit code and stage letter it would end with,
// and where a step sends it next. The update sequence owns the run; its
// stages, in other folders, report through these.

struct RunStatus {
    int code = UPDT_OK;
    char letter = 'A';  // A, P, C, then R or S

    void Fail(int failure_code, char stage_letter) {
        code = failure_code;
        letter = stage_letter;
    }
};

// Where a step sends the run.
enum class StageResult {
    kDone,           // go on
    kFailureEnd,     // restore the saved directory, then report the failure
    kFailureReport,  // report the failure at once (nothing to restore)
    kRollBack,       // put the old boot files back, then the normal end
};
