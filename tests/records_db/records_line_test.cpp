// Two stations' settings folders with three writer processes each take 120 boards from one
// counter, in SQLite on one PC and in a real PostgreSQL server: one writer is killed in the
// middle of a board and started again, and the database goes away once while a board is
// in progress. In the end every value went to exactly one board that passed, none was
// skipped, and every end, the spooled ones too, is in the database once.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "records/records_summary.h"
#include "records/sql_connection.h"
#include "tests/platform/temp_folder.h"
#include "tests/records_db/line_run.h"
#include "tests/support/postgresql_server.h"

namespace {

constexpr int kBoards = 120;

uint64_t single(SqlConnection& db, const std::string& query, const std::vector<SqlValue>& parameters = {}) {
    auto rows = db.run(query, parameters);
    EXPECT_TRUE(rows.ok()) << rows.sentence();
    if (!rows || rows->rows.empty() || !rows->rows[0][0]) return UINT64_MAX;
    return std::stoull(*rows->rows[0][0]);
}

void expectSoundLine(SqlConnection& db, const std::string& target, const LineRunResult& result,
                     const TempFolder& folder) {
    for (const std::string& problem : result.problems) ADD_FAILURE() << problem;
    EXPECT_EQ(result.recoveredByKilled, 1u) << "the killed writer's reservation was not given back";
    EXPECT_TRUE(result.spooledWhileAway) << "the board in progress did not go to the spool";
    EXPECT_GE(result.spoolWrittenIn, 1u);
    EXPECT_GE(result.failed, 1u) << "no board failed, so no place was given back";

    // Each place 0..119 went to exactly one board that passed.
    auto passed = db.run("SELECT unique_place FROM boards WHERE exit_status = 0 ORDER BY unique_place");
    ASSERT_TRUE(passed.ok()) << passed.sentence();
    ASSERT_EQ(passed->rows.size(), static_cast<size_t>(kBoards));
    for (size_t i = 0; i < passed->rows.size(); ++i) ASSERT_EQ(*passed->rows[i][0], std::to_string(i));
    EXPECT_EQ(single(db, "SELECT COUNT(*) FROM unique_places WHERE state = 'used'"), static_cast<uint64_t>(kBoards));
    EXPECT_EQ(single(db, "SELECT COUNT(*) FROM unique_places"), static_cast<uint64_t>(kBoards))
        << "a place was left reserved or given back and never taken";

    // Only the killed writer's board has no end; every spooled end is in, once.
    auto open = db.run("SELECT station FROM boards WHERE ended IS NULL");
    ASSERT_TRUE(open.ok());
    ASSERT_EQ(open->rows.size(), 1u);
    EXPECT_EQ(*open->rows[0][0], "A2");
    for (const std::string& id : result.spooledIds)
        EXPECT_EQ(single(db, "SELECT COUNT(*) FROM boards WHERE id = $1 AND ended IS NOT NULL", {id}), 1u) << id;
    uint64_t ended = single(db, "SELECT COUNT(*) FROM boards WHERE ended IS NOT NULL");
    EXPECT_EQ(ended, kBoards + result.failed);
    EXPECT_EQ(single(db, "SELECT COUNT(*) FROM board_files"), ended);
    EXPECT_EQ(single(db, "SELECT COUNT(*) FROM board_log"), 2 * ended);
    for (const char* spool : {"A", "B"})
        EXPECT_FALSE(std::filesystem::exists(spoolPath(folder.file(spool)))) << "the spool was not emptied";

    auto summary = summarizeRecords(target, "", "");
    ASSERT_TRUE(summary.ok()) << summary.sentence();
    EXPECT_EQ(summary->passed, static_cast<uint64_t>(kBoards));
    EXPECT_EQ(summary->unfinished, 1u);
    std::set<std::string> values;
    for (const GivenValue& g : summary->given) values.insert(g.value);
    EXPECT_EQ(values.size(), static_cast<size_t>(kBoards));
}

TEST(RecordsLine, TwoStationsOfThreeWritersShareOneSqliteCounter) {
    TempFolder folder;
    std::string path = folder.file("line.sqlite");
    std::string target = "sqlite:" + path;
    std::unique_ptr<SqlConnection> holder;
    LineRun line(RECORDS_WRITER, target, {"--wait", "2"});
    // Away: another connection holds the database's write lock longer than a writer waits.
    LineRunResult result = line.run(
        folder.path(), kBoards,
        [&] {
            auto opened = openSqlite(path, 30, false);
            ASSERT_TRUE(opened.ok()) << opened.sentence();
            holder = std::move(opened.value());
            ASSERT_TRUE(holder->run("BEGIN EXCLUSIVE").ok());
        },
        [&] { holder.reset(); });
    auto db = openSqlite(path, 10, false);
    ASSERT_TRUE(db.ok()) << db.sentence();
    expectSoundLine(*db.value(), target, result, folder);
}

TEST(RecordsLine, TwoStationsOfThreeWritersShareOnePostgresqlCounter) {
    std::string missing = PostgresqlServer::missing();
    if (!missing.empty()) {
        if (PostgresqlServer::required()) FAIL() << missing << ", and VENTRIK_REQUIRE_POSTGRESQL=1";
        GTEST_SKIP() << missing;
    }
    PostgresqlServer server;
    std::string problem;
    ASSERT_TRUE(server.start(&problem)) << problem;
    TempFolder folder;
    std::string target = "postgresql:" + server.tcpWords();
    LineRun line(RECORDS_WRITER, target, {});
    LineRunResult result = line.run(
        folder.path(), kBoards, [&] { server.stop(); },
        [&] {
            std::string again;
            ASSERT_TRUE(server.startAgain(&again)) << again;
        });
    auto db = openPostgresql(server.words(), 10);
    ASSERT_TRUE(db.ok()) << db.sentence();
    expectSoundLine(*db.value(), target, result, folder);
}

}  // namespace
