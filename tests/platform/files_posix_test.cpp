// What files on POSIX add: FIFOs that must never be waited on, symbolic links seen or
// followed as asked (and never written through), and permission bits kept exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/runtime.h"
#include "platform/system/files.h"
#include "tests/platform/special_files.h"
#include "tests/platform/temp_folder.h"

namespace {

// The mask 07777 drops the file type bits and keeps the permissions with the set-user, set-group
// and sticky bits. stat follows links, so a link gives its target's mode. A failed stat gives -1,
// which equals no mode and so fails any comparison.
int modeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

TEST(FilesPosix, AFifoIsRefusedWithoutWaitingForAWriter) {
    TempFolder temp;
    std::string fifo = temp.file("pipe.hex");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    FifoUnblocker guard(fifo, 5.0);  // a reader that waits is freed, and the check below fails
    double started = Timer();
    File file;
    uint64_t size = 0;
    // The guard's 5 s lie well past the 2 s allowed below, so an open that had to be freed still
    // fails the test.
    FileError error;
    EXPECT_FALSE(openRegularFileForReading(fifo, &file, &size, &error));
    EXPECT_EQ(error.problem, FileProblem::NotRegular);
    // Asked inside the timed span, so finding out the kind must not wait on the FIFO either.
    EXPECT_EQ(examinePath(fifo, true).kind, PathKind::Fifo);
    EXPECT_LT(Timer() - started, 2.0);
}

TEST(FilesPosix, LinksAreSeenOrFollowedAsAsked) {
    TempFolder temp;
    std::string target = temp.file("target.ini");
    std::string link = temp.file("link.ini");
    std::string dangling = temp.file("dangling.ini");
    File file;
    FileError error;
    ASSERT_TRUE(createNewFile(target, -1, &file, &error)) << error.text;
    ASSERT_TRUE(file.writeAll("abcd", 4, &error));
    file.close();
    // A relative link text is resolved from the link's own folder, so the test does not depend on
    // the working directory.
    ASSERT_EQ(symlink("target.ini", link.c_str()), 0);
    ASSERT_EQ(symlink("nowhere/made.ini", dangling.c_str()), 0);

    EXPECT_EQ(examinePath(link, false).kind, PathKind::Link);
    PathFacts followed = examinePath(link, true);
    EXPECT_EQ(followed.kind, PathKind::Regular);
    // The 4 bytes of "abcd", not the 10 of the link text "target.ini".
    EXPECT_EQ(followed.size, 4u);
    EXPECT_EQ(examinePath(dangling, false).kind, PathKind::Link);
    EXPECT_EQ(examinePath(dangling, true).kind, PathKind::Missing);

    std::string stored;
    ASSERT_TRUE(readLink(link, &stored, &error)) << error.text;
    EXPECT_EQ(stored, "target.ini");
    EXPECT_FALSE(readLink(target, &stored, &error));

    // A name held by a planted link is never created through it.
    ASSERT_EQ(mkdir(temp.file("nowhere").c_str(), 0700), 0);
    // The folder exists by now, so an open that followed the link could make the file. The refusal
    // therefore comes from the link holding the name, not from a missing folder.
    EXPECT_FALSE(createNewFile(dangling, -1, &file, &error));
    EXPECT_EQ(error.problem, FileProblem::Exists);
    EXPECT_EQ(examinePath(temp.file("nowhere/made.ini"), false).kind, PathKind::Missing);
}

TEST(FilesPosix, AppendingNeverWaitsOnAFifoNorWritesThroughADanglingLink) {
    TempFolder temp;
    std::string fifo = temp.file("records.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(temp.file("nowhere").c_str(), 0700), 0);
    std::string dangling = temp.file("records.jsonl");
    ASSERT_EQ(symlink("nowhere/made.jsonl", dangling.c_str()), 0);
    // Both paths must end the same way: a dangling link is reported as not regular too, not as a
    // missing file that appending may create.
    for (const std::string& path : {fifo, dangling}) {
        SCOPED_TRACE(path);
        FifoUnblocker guard(fifo, 5.0);  // an open that waits for a reader is freed, and the check below fails
        double started = Timer();
        File file;
        uint64_t size = 0;
        FileError error;
        EXPECT_FALSE(openFileForAppending(path, &file, &size, &error));
        EXPECT_EQ(error.problem, FileProblem::NotRegular);
        EXPECT_LT(Timer() - started, 2.0);
    }
    EXPECT_EQ(examinePath(temp.file("nowhere/made.jsonl"), false).kind, PathKind::Missing);
}

TEST(FilesPosix, PermissionsAreExactOrTheDefault) {
    TempFolder temp;
    // The umask belongs to the whole process. It is fixed here so that the modes below do not
    // depend on the caller's, and the old one is put back at the end.
    mode_t before = umask(022);
    File file;
    FileError error;
    std::string exact = temp.file("exact.ini");
    // Creation alone would give 0664 less 022, which is 0644.
    ASSERT_TRUE(createNewFile(exact, 0664, &file, &error)) << error.text;
    EXPECT_EQ(modeOf(exact), 0664);  // the umask does not narrow a replaced file's mode

    std::string temporary;
    ASSERT_TRUE(createTemporaryFile(temp.path(), ".report.", &file, &temporary, &error)) << error.text;
    EXPECT_EQ(modeOf(temporary), 0600);  // private until written whole
    // -1 asks for the default of a new file, 0666 less the umask: 0644 here.
    ASSERT_TRUE(file.setPermissions(-1, &error)) << error.text;
    EXPECT_EQ(modeOf(temporary), 0644);

    // 0444 has no write bit for owner, group or others, which is what readOnly must report.
    ASSERT_EQ(chmod(exact.c_str(), 0444), 0);
    PathFacts facts = examinePath(exact, true);
    EXPECT_TRUE(facts.readOnly);
    EXPECT_EQ(facts.permissions, 0444);
    umask(before);
}

TEST(FilesPosix, PathsSplitAtTheLastSlash) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        bool absolute;
    };
    // The edges: a slash at the very start stays as the folder "/", a path without a slash lies in
    // ".", and a slash at the end leaves an empty name.
    const Case cases[] = {
        {"/home/u/report.json", "/home/u", "report.json", true},
        {"/report.json", "/", "report.json", true},
        {"report.json", ".", "report.json", false},
        {"out/report.json", "out", "report.json", false},
        {"out/", "out", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(folderOfPath(c.path), c.folder);
        EXPECT_EQ(fileNameOfPath(c.path), c.name);
        EXPECT_EQ(isAbsolutePath(c.path), c.absolute);
    }
}

}  // namespace
