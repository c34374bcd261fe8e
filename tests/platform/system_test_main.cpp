// The tests of files, processes and the console. The program doubles as the child that the
// process tests start: "--child MODE ..." runs one of the children below instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/system/console.h"
#include "platform/system/files.h"
#include "platform/system/process.h"

namespace {

// argv: PROGRAM --child MODE [EXTRA...] --events CHANNEL
int runChild(const std::vector<std::string>& args) {
    if (args.size() < 5) return 2;
    long long channel = std::stoll(args.back());
    const std::string& mode = args[2];
    std::vector<std::string> extra(args.begin() + 3, args.end() - 2);
    prepareConsoleOutput();
    if (mode == "echo") {
        for (const std::string& a : extra) writeEventsChannel(channel, a + "\n");
        fputs("out\n", stdout);
        fflush(stdout);
        fputs("err\n", stderr);
        fflush(stderr);
        return 7;
    }
    if (mode == "lines") {
        for (int i = 0; i < std::stoi(extra.at(0)); ++i) {
            writeEventsChannel(channel, "line " + std::to_string(i) + "\n");
            if (i % 20 == 0) Delay(0.002);
        }
        return 0;
    }
    if (mode == "stop") {
        installStopHandler(nullptr);
        writeEventsChannel(channel, "ready\n");
        double until = Timer() + 10;
        while (stopRequestCount() == 0 && Timer() < until) Delay(0.005);
        return stopRequestCount() > 0 ? 130 : 1;
    }
    if (mode == "lock") {
        File file;
        uint64_t size = 0;
        if (!openFileForAppending(extra.at(0), &file, &size, nullptr) || !file.lockExclusive()) return 1;
        writeEventsChannel(channel, "locked\n");
        Delay(60);
        return 0;
    }
    if (mode == "parent") {
        // Starts a sleeping child of its own, says its number, and sleeps until killed.
        std::string problem;
        std::unique_ptr<ChildProcess> child = startSelf({"--child", "sleep"}, "--events", &problem);
        if (!child) return 1;
        writeEventsChannel(channel, std::to_string(child->processId()) + "\n");
        Delay(60);
        return 0;
    }
    if (mode == "sleep") {
        Delay(60);
        return 0;
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = programArguments(argc, argv);
    if (args.size() > 1 && args[1] == "--child") return runChild(args);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
