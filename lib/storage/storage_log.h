#pragma once

#include "lib/error_state.h"
#include "lib/log.h"

// A refused argument of a storage or service-configuration operation: the
// failed condition is named as it reads in the check, and the bad-parameter
// code is recorded.
#define STORAGE_INVALID_ARGUMENT(condition)                       \
    do {                                                          \
        VLOG_ERR("Invaild Argument (%s)=[%d]\n", (condition), 0); \
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);                   \
    } while (0)
