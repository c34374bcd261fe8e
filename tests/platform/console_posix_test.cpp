// A pseudo-terminal is a terminal with the width it was given; with broken pipes ignored, a
// write to a pipe nobody reads fails instead of ending the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/system/console.h"

namespace {

TEST(ConsolePosix, APseudoTerminalIsATerminalOfItsWidth) {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 123;
    size.ws_row = 40;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    FILE* stream = fdopen(slave, "w");
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(isTerminal(stream));
    EXPECT_EQ(terminalWidth(stream), 123);
    fclose(stream);
    close(master);
}

TEST(ConsolePosix, AWriteToAPipeNobodyReadsFails) {
    ignoreBrokenPipes();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    errno = 0;
    EXPECT_EQ(write(ends[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(ends[1]);
}

}  // namespace
