// Neither a null device nor a file is a terminal: a program that took one for a terminal
// would draw its live table into a log file.
#include "platform/system/console.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/platform/system_test_os.h"

namespace {

TEST(Console, ANullDeviceOrAFileIsNoTerminal) {
    FILE* null = fopen(nullDevicePath(), "w");
    ASSERT_NE(null, nullptr);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    for (FILE* stream : {null, file}) {
        EXPECT_FALSE(isTerminal(stream));
        EXPECT_EQ(terminalWidth(stream), 0);
    }
    fclose(null);
    fclose(file);
}

}  // namespace
