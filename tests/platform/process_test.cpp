// This program started again as children: arguments arrive exactly as given, both channels
// come back and end, many children are read in one wait, a stop request reaches a child
// (also one that has not yet installed its handler), a kill ends one at once, and a child
// ends with its parent when the parent is killed.
#include "platform/system/process.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime.h"
#include "platform/system/console.h"
#include "tests/platform/system_test_os.h"

namespace {

// Each test starts children through startChild, where the first word (echo, lines, stop, sleep,
// parent) picks what the child does, and most gather the bytes with collect. Collect sorts the
// chunks into one Received per child, and the tests then compare that text, the end that wait
// gives, or the time that passed. The last test turns to this process's own stop handler, which is
// state shared by the whole program, so it takes it down again.
struct Received {
    std::string output;
    std::string events;
};

// Gives null after a recorded failure when the start fails, so callers must assert the pointer.
// ASSERT_TRUE would not compile here, as it needs a function returning void.
std::unique_ptr<ChildProcess> startChild(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"--child"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::string problem;
    auto child = startSelf(all, "--events", &problem);
    EXPECT_TRUE(child) << problem;
    return child;
}

// Goes by the streams alone: a child counts as running until both are closed, and an empty list
// has ended at once.
bool allEnded(const std::vector<ChildProcess*>& children) {
    for (ChildProcess* child : children)
        if (child->streamOpen(ChildStream::Output) || child->streamOpen(ChildStream::Events)) return false;
    return true;
}

// Reads until every stream has ended, `done` holds, or `seconds` have passed.
std::map<ChildProcess*, Received> collect(const std::vector<ChildProcess*>& children, double seconds,
                                          bool (*done)(const std::map<ChildProcess*, Received>&) = nullptr) {
    std::map<ChildProcess*, Received> received;
    double until = Timer() + seconds;
    // The time and `done` are looked at between reads, so a call may overrun `seconds` by about
    // one 0.5 s read.
    while (!allEnded(children) && Timer() < until && !(done && done(received))) {
        for (const ChildChunk& chunk : readChildren(children, 0.5)) {
            // Creates the entry at a child's first chunk; a silent child has none. A line may come
            // in pieces, hence the appending.
            Received& r = received[chunk.child];
            (chunk.stream == ChildStream::Output ? r.output : r.events) += chunk.bytes;
        }
    }
    return received;
}

TEST(ChildProcess, ArgumentsArriveAsGivenAndBothChannelsComeBack) {
    // Cases that break under careless quoting: the empty string would vanish, and the fifth, two
    // backslashes before a quote, mixes both characters that need escaping.
    const std::vector<std::string> tricky{"plain",    "with space", "quote\"inside", "trailing\\",
                                          "a\\\\\"b", "",           "tab\there",     "Förderband-Ω"};
    std::vector<std::string> arguments{"echo"};
    arguments.insert(arguments.end(), tricky.begin(), tricky.end());
    auto child = startChild(arguments);
    ASSERT_TRUE(child);
    auto received = collect({child.get()}, 20);
    std::string expected;
    for (const std::string& a : tricky) expected += a + "\n";
    EXPECT_EQ(received[child.get()].events, expected);
    EXPECT_EQ(received[child.get()].output, "out\nerr\n");
    EXPECT_FALSE(child->streamOpen(ChildStream::Output));
    EXPECT_FALSE(child->streamOpen(ChildStream::Events));
    ChildEnd end = child->wait();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitStatus, 7);
    // After wait the process number may belong to another process, so both calls must refuse.
    EXPECT_FALSE(child->requestStop());
    EXPECT_FALSE(child->kill());
}

TEST(ChildProcess, ManyChildrenAreReadInOneWaitEachInOrder) {
    std::vector<std::unique_ptr<ChildProcess>> owned;
    std::vector<ChildProcess*> children;
    for (int i = 0; i < 3; ++i) {
        owned.push_back(startChild({"lines", "300"}));
        ASSERT_TRUE(owned.back());
        children.push_back(owned.back().get());
    }
    auto received = collect(children, 30);
    std::string expected;
    for (int i = 0; i < 300; ++i) expected += "line " + std::to_string(i) + "\n";
    for (ChildProcess* child : children) {
        EXPECT_EQ(received[child].events, expected);
        ChildEnd end = child->wait();
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.exitStatus, 0);
    }
}

bool childReady(const std::map<ChildProcess*, Received>& received) {
    for (const auto& entry : received)
        if (entry.second.events.find("ready\n") != std::string::npos) return true;
    return false;
}

TEST(ChildProcess, AStopRequestReachesTheChildEvenBeforeItsHandlerIsThere) {
    for (bool early : {false, true}) {
        SCOPED_TRACE(early ? "asked at once" : "asked once ready");
        auto child = startChild({"stop"});
        ASSERT_TRUE(child);
        if (!early) {
            auto received = collect({child.get()}, 20, childReady);
            // collect also returns when time runs out or the streams end, so readiness is checked
            // again.
            ASSERT_NE(received[child.get()].events.find("ready\n"), std::string::npos);
        }
        EXPECT_TRUE(child->requestStop());
        collect({child.get()}, 20);
        ChildEnd end = child->wait();
        // The child must leave by its own exit; death by the signal itself would give `exited`
        // false.
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.exitStatus, 130);  // 1 would mean the request never arrived
    }
}

TEST(ChildProcess, AKillEndsTheChildAtOnce) {
    auto child = startChild({"sleep"});
    ASSERT_TRUE(child);
    double started = Timer();
    EXPECT_TRUE(child->kill());
    collect({child.get()}, 20);
    ChildEnd end = child->wait();
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.signal, 9);
    EXPECT_EQ(end.cause, "Killed");
    EXPECT_LT(Timer() - started, 20.0);  // the child's own 60 s never ran out
}

// Waits for the newline, since digits without one could be the first part of a longer number.
bool saidANumber(const std::map<ChildProcess*, Received>& received) {
    for (const auto& [child, r] : received)
        if (r.events.find('\n') != std::string::npos) return true;
    return false;
}

TEST(ChildProcess, AChildEndsWhenItsParentIsKilled) {
    auto parent = startChild({"parent"});
    ASSERT_TRUE(parent);
    auto received = collect({parent.get()}, 20, saidANumber);
    const std::string& said = received[parent.get()].events;
    ASSERT_NE(said.find('\n'), std::string::npos) << "the parent never started its child";
    long grandchild = std::stol(said);
    EXPECT_TRUE(processRunning(grandchild));
    EXPECT_TRUE(parent->kill());
    parent->wait();
    // Waiting for the parent says nothing about the grandchild, which may go a moment later, so it
    // is polled every 10 ms.
    double until = Timer() + 20;
    while (processRunning(grandchild) && Timer() < until) Delay(0.01);
    EXPECT_FALSE(processRunning(grandchild)) << "its own 60 s would have run out first";
}

TEST(ChildProcess, AWaitEndsAtItsTimeOrAtAStopRequest) {
    auto child = startChild({"sleep"});
    ASSERT_TRUE(child);
    double started = Timer();
    EXPECT_TRUE(readChildren({child.get()}, 0.3).empty());
    double waited = Timer() - started;
    EXPECT_GE(waited, 0.29);
    EXPECT_LT(waited, 10.0);

    prepareStopRequestToSelf();
    ASSERT_TRUE(installStopHandler(nullptr));
    // Started only after the handler is in, so the request cannot come too early. No ASSERT may
    // stand between here and join: leaving with a joinable thread ends the program.
    std::thread sender([] {
        Delay(0.2);
        sendStopRequestToSelf();
    });
    // A read may return for another reason, so the loop goes by the count.
    started = Timer();
    while (stopRequestCount() == 0 && Timer() - started < 20) readChildren({child.get()}, 20);
    EXPECT_LT(Timer() - started, 10.0);  // woken by the request, not by the 20 s
    EXPECT_EQ(stopRequestCount(), 1);
    sender.join();
    removeStopHandler();
}

}  // namespace
