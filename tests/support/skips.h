// Skipping a test whose precondition this machine does not meet, visibly, and never on CI's
// machine, which is meant to meet it.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/driver.h"

#define SKIP_UNLESS_CI(reason)                                                  \
    do {                                                                        \
        if (driver::UnderCi()) {                                                \
            FAIL() << "CI's machine is meant to allow this, but: " << reason;   \
        } else {                                                                \
            GTEST_SKIP() << reason;                                             \
        }                                                                       \
    } while (0)
