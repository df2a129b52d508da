// Shared test helper: asserts that a kernel call fails with exactly the given message.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#define EXPECT_KERNEL_ERROR(statement, message)                                                    \
    do {                                                                                           \
        try {                                                                                      \
            statement;                                                                             \
            ADD_FAILURE() << "no exception from " #statement;                                      \
        } catch (const std::logic_error &e) {                                                      \
            EXPECT_EQ(std::string(e.what()), std::string(message)) << #statement;                  \
        }                                                                                          \
    } while (false)
