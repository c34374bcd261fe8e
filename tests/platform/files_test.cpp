// Files by UTF-8 path on every system: a file made new, written, flushed and read back in a
// folder whose name is not ASCII; a replacement that leaves the old file or the whole new
// one; and what is not a regular file refused before it is opened.
#include "platform/system/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime.h"
#include "platform/system/process.h"
#include "tests/platform/system_test_os.h"
#include "tests/platform/temp_folder.h"

namespace {

// A failure comes back as text in parentheses, so the comparison in the calling test fails and
// prints the reason.
std::string readAll(const std::string& path) {
    File file;
    uint64_t size = 0;
    FileError error;
    if (!openRegularFileForReading(path, &file, &size, &error)) return "(cannot open: " + error.text + ")";
    std::string text(static_cast<size_t>(size), '\0');
    // A single read has to deliver the whole file; fewer bytes than the size reported at opening
    // count as a failure.
    long long n = file.read(&text[0], text.size(), &error);
    if (n != static_cast<long long>(size)) return "(short read)";
    // One byte more is asked for and must not come: this catches a reported size smaller than the
    // file.
    char more;
    if (file.read(&more, 1) != 0) return "(read past the size)";
    return text;
}

// The chain stops at the first step that fails, so `error` describes that step. The close is
// checked as well, since a system may report a failed write only there.
bool writeNew(const std::string& path, const std::string& text, FileError* error) {
    File file;
    return createNewFile(path, -1, &file, error) && file.writeAll(text.data(), text.size(), error) &&
           file.flushToDisk(error) && file.close(error);
}

class FilesTest : public ::testing::Test {
protected:
    // `temp` must stay the first member: the two paths below are built from it, and members are
    // initialized in the order they are declared.
    TempFolder temp;
    std::string folder = temp.folder("Förderband-Ω");
    std::string target = temp.file("Förderband-Ω/firmware-größe.hex");
    FileError error;
};

TEST_F(FilesTest, ANewFileInAUtf8FolderIsWrittenAndReadBack) {
    ASSERT_TRUE(writeNew(target, ":00000001FF\n", &error)) << error.text;
    PathFacts facts = examinePath(target, true);
    EXPECT_EQ(facts.kind, PathKind::Regular);
    // 11 characters and the newline; a newline translated to CR LF would make it 13.
    EXPECT_EQ(facts.size, 12u);
    EXPECT_FALSE(facts.readOnly);
    EXPECT_EQ(readAll(target), ":00000001FF\n");
}

TEST_F(FilesTest, ANewFileNeverReplacesOneThatExists) {
    ASSERT_TRUE(writeNew(target, "old", &error)) << error.text;
    // Creation itself fails, so the chain in writeNew never reaches the write and the old text
    // stays.
    EXPECT_FALSE(writeNew(target, "planted", &error));
    EXPECT_EQ(error.problem, FileProblem::Exists);
    EXPECT_FALSE(error.text.empty());
    EXPECT_EQ(readAll(target), "old");
}

TEST_F(FilesTest, AReplacementPutsTheWholeNewFileInPlace) {
    // The turn with a target runs first and removes its result at the end, so the second turn
    // replaces a name that does not exist.
    for (bool targetExists : {true, false}) {
        if (targetExists) {
            ASSERT_TRUE(writeNew(target, "old settings", &error)) << error.text;
        }
        File file;
        std::string temporary;
        ASSERT_TRUE(createTemporaryFile(folder, ".firmware.", &file, &temporary, &error)) << error.text;
        // The temporary file lies beside the target, so both are on one file system and a rename
        // can put it in place in one step.
        EXPECT_EQ(folderOfPath(temporary), folder);
        // 10 characters of prefix and 6 that make the name unique, 16 in all.
        EXPECT_EQ(fileNameOfPath(temporary).size(), std::string(".firmware.").size() + 6);
        EXPECT_EQ(fileNameOfPath(temporary).rfind(".firmware.", 0), 0u);
        std::string text = "the new contents, longer than the old";
        ASSERT_TRUE(file.setPermissions(-1, &error)) << error.text;
        ASSERT_TRUE(file.writeAll(text.data(), text.size(), &error)) << error.text;
        // Flushed before the replacement: otherwise a power cut could leave the new name with
        // contents that never reached the disk.
        ASSERT_TRUE(file.flushToDisk(&error)) << error.text;
        // Closed first, because some systems refuse to rename a file that is still open.
        ASSERT_TRUE(file.close(&error)) << error.text;
        ASSERT_TRUE(replaceFile(temporary, target, &error)) << error.text;
        EXPECT_EQ(readAll(target), text);
        // The file was moved, not copied: nothing is left under its temporary name.
        EXPECT_EQ(examinePath(temporary, false).kind, PathKind::Missing);
        ASSERT_TRUE(removeFile(target, &error)) << error.text;
    }
}

TEST_F(FilesTest, TwoTemporaryFilesNeverShareAName) {
    File first, second;
    std::string firstPath, secondPath;
    ASSERT_TRUE(createTemporaryFile(folder, "t", &first, &firstPath, &error)) << error.text;
    // The first file still exists and the prefix is the same, so only the generated part can keep
    // the names apart.
    ASSERT_TRUE(createTemporaryFile(folder, "t", &second, &secondPath, &error)) << error.text;
    EXPECT_NE(firstPath, secondPath);
}

TEST_F(FilesTest, RemovingTellsWhetherThereWasAFile) {
    ASSERT_TRUE(writeNew(target, "x", &error)) << error.text;
    EXPECT_TRUE(removeFile(target, &error)) << error.text;
    EXPECT_EQ(examinePath(target, true).kind, PathKind::Missing);
    // Removing a missing file is an error of its own kind, so a caller can tell it from a file
    // that could not be removed.
    EXPECT_FALSE(removeFile(target, &error));
    EXPECT_EQ(error.problem, FileProblem::NotFound);
}

TEST_F(FilesTest, WhatIsNotARegularFileIsRefusedBeforeItIsOpened) {
    struct Case {
        std::string path;
        PathKind kind;
        FileProblem problem;
    };
    const Case cases[] = {
        {folder, PathKind::Folder, FileProblem::NotRegular},
        {nullDevicePath(), PathKind::Device, FileProblem::NotRegular},
        {temp.file("Förderband-Ω/missing.hex"), PathKind::Missing, FileProblem::NotFound},
        {temp.file("no-such-folder/missing.hex"), PathKind::Missing, FileProblem::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(examinePath(c.path, true).kind, c.kind);
        File file;
        uint64_t size = 99;
        EXPECT_FALSE(openRegularFileForReading(c.path, &file, &size, &error));
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(error.problem, c.problem);
        // A refusal by kind carries the layer's fixed text, while a missing file carries an error
        // code of the system.
        if (c.problem == FileProblem::NotRegular) {
            EXPECT_EQ(error.text, "not a regular file");
        } else {
            EXPECT_NE(error.code, 0);  // the system's own error, not a refusal of the layer
        }
        EXPECT_FALSE(error.text.empty());
    }
}

// A records file: what is there stays, every write lands at the end (also when another
// writer appended meanwhile), and the end can be read back.
TEST_F(FilesTest, AppendingKeepsWhatIsThereAndWritesAtTheEnd) {
    File first, second;
    // Starts at a wrong value, so the 0 below shows that the call filled it in.
    uint64_t size = 99;
    // The target does not exist yet: opening for appending creates it.
    ASSERT_TRUE(openFileForAppending(target, &first, &size, &error)) << error.text;
    EXPECT_EQ(size, 0u);
    ASSERT_TRUE(first.writeAll("a\n", 2, &error) && first.flushToDisk(&error)) << error.text;
    ASSERT_TRUE(openFileForAppending(target, &second, &size, &error)) << error.text;
    EXPECT_EQ(size, 2u);
    ASSERT_TRUE(second.writeAll("b\n", 2, &error)) << error.text;
    // `first` has written only 2 bytes itself. A write at its own position would overwrite "b\n"
    // at offset 2; appending puts "c\n" at offset 4.
    ASSERT_TRUE(first.writeAll("c\n", 2, &error)) << error.text;
    char bytes[4] = {};
    // The file is "a\nb\nc\n", 6 bytes; offsets 1 to 4 hold "\nb\nc".
    EXPECT_EQ(second.readAt(1, bytes, sizeof bytes, &error), 4) << error.text;
    EXPECT_EQ(std::string(bytes, 4), "\nb\nc");
    // Offset 6 is the end of the file, which reads as 0 bytes and not as an error.
    EXPECT_EQ(second.readAt(6, bytes, 1, &error), 0);
    ASSERT_TRUE(first.close(&error) && second.close(&error)) << error.text;
    EXPECT_EQ(readAll(target), "a\nb\nc\n");
}

TEST_F(FilesTest, AppendingOpensNothingButARegularFile) {
    struct Case {
        std::string path;
        FileProblem problem;
    };
    // The device would open without trouble, so it has to be refused by its kind. The last case
    // shows that a missing folder is not created.
    const Case cases[] = {
        {folder, FileProblem::NotRegular},
        {nullDevicePath(), FileProblem::NotRegular},
        {temp.file("no-such-folder/records.jsonl"), FileProblem::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        File file;
        uint64_t size = 0;
        EXPECT_FALSE(openFileForAppending(c.path, &file, &size, &error));
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(error.problem, c.problem);
    }
}

// A rewrite that keeps the size shows in the time stamp.
TEST_F(FilesTest, ATimeStampTellsARewriteOfTheSameSize) {
    ASSERT_TRUE(writeNew(target, "first", &error)) << error.text;
    PathFacts before = examinePath(target, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the file system's clock tick
    // Removed first because writeNew refuses a name that exists. Both texts have 5 bytes, so the
    // size cannot tell them apart.
    ASSERT_TRUE(removeFile(target, &error) && writeNew(target, "other", &error)) << error.text;
    PathFacts after = examinePath(target, true);
    EXPECT_EQ(after.size, before.size);
    EXPECT_NE(after.modified, before.modified);
    // Two stamps could differ with one of them never filled in; this rules out a zero in the
    // first.
    EXPECT_NE(before.modified, 0);
}

// Threads each opening the file anew take turns: every line appended under the lock
// counts the lines before it, so two holders at once would write one number twice.
TEST_F(FilesTest, AnExclusiveLockLetsOneOpenAtATimeHoldTheFile) {
    const int kThreads = 4, kTurns = 40;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it. The rest is shared by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int turn = 0; turn < kTurns; ++turn) {
                // Opened anew in each turn, so the lock has to hold between opens of one process.
                // A lock owned by the process as a whole would let all the threads in at once.
                File file;
                uint64_t size = 0;
                if (!openFileForAppending(target, &file, &size, nullptr) || !file.lockExclusive()) {
                    ++failures;
                    return;
                }
                // `size` was taken before the lock was held and may be out of date by now, so the
                // lines are counted from what is read under the lock.
                std::string text;
                char block[4096];
                long long n;
                while ((n = file.readAt(text.size(), block, sizeof block)) > 0) text.append(block, n);
                // With "1\n2\n3\n" in the file the count is 3 and the line written is "4".
                std::string line = std::to_string(std::count(text.begin(), text.end(), '\n') + 1) + "\n";
                if (!file.writeAll(line.data(), line.size())) ++failures;
                // Half the turns give the lock back explicitly, the others by closing.
                if ((turn + t) % 2 == 0 && !file.unlock()) ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // 4 threads of 40 turns give the numbers 1 to 160 in order; a lost, doubled or torn line
    // breaks the comparison.
    std::string expected;
    for (int i = 1; i <= kThreads * kTurns; ++i) expected += std::to_string(i) + "\n";
    EXPECT_EQ(readAll(target), expected);
}

// A holder killed while it holds the lock leaves the file free: a crashed station must not
// stop the others.
TEST_F(FilesTest, ALockEndsWithTheProcessThatHeldIt) {
    std::string problem;
    // The holder is a process of its own, so that it can be killed without giving the lock back.
    auto child = startSelf({"--child", "lock", target}, "--events", &problem);
    ASSERT_TRUE(child) << problem;
    std::string events;
    // The message may arrive in pieces, so the chunks are gathered until it is whole, for 20 s at
    // most.
    double until = Timer() + 20;
    while (events.find("locked\n") == std::string::npos && Timer() < until)
        for (const ChildChunk& chunk : readChildren({child.get()}, 0.5))
            if (chunk.stream == ChildStream::Events) events += chunk.bytes;
    ASSERT_EQ(events, "locked\n");

    std::atomic<bool> held{false};
    // The wait for the lock blocks, so it runs in a thread of its own while the test kills the
    // holder.
    std::thread waiter([&] {
        File file;
        uint64_t size = 0;
        if (openFileForAppending(target, &file, &size, nullptr) && file.lockExclusive()) held = true;
    });
    // Gives the waiter time to reach the lock before it is checked that it does not hold it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(held.load()) << "the lock was taken while the child held it";
    ASSERT_TRUE(child->kill());
    // The child has ended before the waiter's 20 s begin.
    child->wait();
    until = Timer() + 20;
    while (!held.load() && Timer() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An EXPECT, so that a failure still reaches the join: destroying a thread that was not joined
    // ends the whole program.
    EXPECT_TRUE(held.load());
    waiter.join();
}

}  // namespace
