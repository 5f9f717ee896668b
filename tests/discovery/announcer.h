#pragma once

#include "privatenetwork.h"
#include "sim/announcer/announcer.h"

// Skips the test case (fails it in CI) where multicast may not run or the announcer cannot
// start.
#define START_ANNOUNCER_OR_SKIP(announcer)                                                         \
    do {                                                                                           \
        SKIP_WITHOUT_PRIVATE_NETWORK();                                                            \
        const QString failure = (announcer).start();                                               \
        if (!failure.isEmpty())                                                                    \
            SKIP_OR_FAIL_IN_CI(failure);                                                           \
    } while (false)
