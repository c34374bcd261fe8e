// The records store on each database, SQLite in a file and a real PostgreSQL server this
// test starts: a board's record and its place, the counter's giving back and recovering,
// the schema's version, and the spool when the database goes away.
#include "records/records_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "records/records_spool.h"
#include "records/sql_connection.h"
#include "records/sql_store.h"
#include "tests/platform/temp_folder.h"
#include "tests/records_db/board_fixture.h"
#include "tests/support/postgresql_server.h"

namespace {

enum class Backend { Sqlite, Postgresql };

class RecordsStoreTest : public ::testing::TestWithParam<Backend> {
protected:
    static void SetUpTestSuite() {
        if (!PostgresqlServer::missing().empty()) return;
        server_ = new PostgresqlServer;
        if (!server_->start(&serverProblem_)) serverProblem_ = "the server did not start: " + serverProblem_;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (GetParam() == Backend::Sqlite) {
            path_ = folder_.file("records.sqlite");
            target_ = "sqlite:" + path_;
            return;
        }
        std::string missing = PostgresqlServer::missing();
        if (!missing.empty()) {
            if (PostgresqlServer::required()) FAIL() << missing << ", and VENTRIK_REQUIRE_POSTGRESQL=1";
            GTEST_SKIP() << missing;
        }
        ASSERT_TRUE(serverProblem_.empty()) << serverProblem_;
        std::string problem;
        words_ = server_->createDatabase("t" + std::to_string(++databases_), &problem);
        ASSERT_FALSE(words_.empty()) << problem;
        target_ = "postgresql:" + words_;
    }

    std::unique_ptr<RecordsStore> open(double waitSeconds = 10) {
        RecordsOptions options;
        options.spoolFolder = folder_.path();
        options.waitSeconds = waitSeconds;
        auto opened = openRecords(target_, options);
        EXPECT_TRUE(opened.ok()) << opened.sentence();
        return opened ? std::move(opened.value()) : nullptr;
    }

    std::unique_ptr<SqlConnection> db() {
        auto opened = GetParam() == Backend::Sqlite ? openSqlite(path_, 10, false) : openPostgresql(words_, 10);
        EXPECT_TRUE(opened.ok()) << opened.sentence();
        return opened ? std::move(opened.value()) : nullptr;
    }

    uint64_t count(const std::string& query, const std::vector<SqlValue>& parameters = {}) {
        auto rows = db()->run(query, parameters);
        EXPECT_TRUE(rows.ok()) << rows.sentence();
        return rows && !rows->rows.empty() && rows->rows[0][0] ? std::stoull(*rows->rows[0][0]) : UINT64_MAX;
    }

    // The database cannot take a write for now: SQLite's write lock held by another
    // connection longer than the store waits; PostgreSQL's server stopped.
    void takeAway() {
        if (GetParam() == Backend::Postgresql) return server_->stop();
        holder_ = db();
        ASSERT_TRUE(holder_->run("BEGIN EXCLUSIVE").ok());
    }
    void bringBack() {
        if (GetParam() == Backend::Sqlite) return holder_.reset();
        std::string problem;
        ASSERT_TRUE(server_->startAgain(&problem)) << problem;
    }

    StartedBoard begin(RecordsStore& store, const std::string& station) {
        auto begun =
            store.beginBoard(BoardStart{station, "pc-1", 33, "/dev/ttyUSB0", "2026-12-16T08:00:00.000Z", true});
        EXPECT_TRUE(begun.ok()) << begun.sentence();
        return begun ? begun.value() : StartedBoard{};
    }

    static PostgresqlServer* server_;
    static std::string serverProblem_;
    static int databases_;
    TempFolder folder_;
    std::string path_;
    std::string words_;
    std::string target_;
    std::unique_ptr<SqlConnection> holder_;
};

PostgresqlServer* RecordsStoreTest::server_ = nullptr;
std::string RecordsStoreTest::serverProblem_;
int RecordsStoreTest::databases_ = 0;

std::vector<BoardRecord> readBack(SqlConnection& db) {
    std::vector<BoardRecord> boards;
    auto read = readSqlBoards(db, "the test's database", "", [&](const BoardRecord& r) { boards.push_back(r); });
    EXPECT_TRUE(read.ok()) << read.sentence();
    return boards;
}

TEST_P(RecordsStoreTest, ABoardsEndIsKeptWholeAndOnlyOnce) {
    auto store = open();
    ASSERT_TRUE(store);
    StartedBoard started = begin(*store, "line-1");
    ASSERT_TRUE(started.reservation);
    EXPECT_EQ(started.reservation->place, 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM boards WHERE id = $1 AND ended IS NULL", {started.id}), 1u)
        << "the start is not in the database";
    BoardRecord record = boardRecord(started, "line-1", 1, true);
    record.port.log.push_back(LogEntry{1.25, std::string("garbled \xFF\x00 reply", 16)});
    ASSERT_TRUE(store->endBoard(record).ok());
    // The same end again (a spool written in twice) changes nothing.
    ASSERT_TRUE(store->endBoard(record).ok());

    std::vector<BoardRecord> boards = readBack(*db());
    ASSERT_EQ(boards.size(), 1u);
    const BoardRecord& r = boards[0];
    EXPECT_EQ(r.id, started.id);
    EXPECT_EQ(r.station, "line-1");
    EXPECT_EQ(r.host, "pc-1");
    EXPECT_EQ(r.board, 1u);
    EXPECT_EQ(r.started, "2026-12-16T08:00:00.000Z");
    EXPECT_EQ(r.ended, record.ended);
    EXPECT_EQ(r.port.number, 33);
    EXPECT_EQ(r.port.device, "/dev/ttyUSB0");
    EXPECT_EQ(r.port.description, record.port.description);
    EXPECT_EQ(r.port.serialNumber, record.port.serialNumber);
    EXPECT_EQ(r.port.bootloaderVersion, "1.3");
    EXPECT_EQ(r.port.outcome, "Started");
    EXPECT_EQ(r.port.exitStatus, 0);
    EXPECT_DOUBLE_EQ(r.port.durationSeconds, 2.242);
    ASSERT_TRUE(r.port.uniqueData);
    EXPECT_EQ(r.port.uniqueData->value, "000001");
    EXPECT_EQ(r.port.uniqueData->bytes, "00000001");
    EXPECT_EQ(r.port.uniqueData->address, 0x10u);
    EXPECT_EQ(r.port.uniqueData->reservation, started.reservation->id);
    EXPECT_EQ(r.port.recordPauseMs, 2);
    ASSERT_TRUE(r.port.job);
    EXPECT_EQ(r.port.job->name, "Förderband job");
    EXPECT_EQ(r.port.job->checksum, record.port.job->checksum);
    ASSERT_EQ(r.port.files.size(), 1u);
    EXPECT_EQ(r.port.files[0].sha256, record.port.files[0].sha256);
    EXPECT_EQ(r.port.files[0].recordLinesSent, 20u);
    EXPECT_EQ(r.port.files[0].fileSize, 848u);

    EXPECT_EQ(count("SELECT COUNT(*) FROM board_files"), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM board_log"), record.port.log.size());
    auto text = db()->run("SELECT text FROM board_log WHERE seq = 2");
    ASSERT_TRUE(text.ok() && text->rows.size() == 1);
    EXPECT_EQ(*text->rows[0][0], "garbled \xEF\xBF\xBD\xEF\xBF\xBD reply");
    EXPECT_EQ(count("SELECT COUNT(*) FROM unique_places WHERE state = 'used'"), 1u);
}

TEST_P(RecordsStoreTest, PlacesGivenBackGoToTheNextBoardsLowestFirst) {
    auto store = open();
    ASSERT_TRUE(store);
    std::vector<StartedBoard> boards;
    for (int i = 0; i < 4; ++i) boards.push_back(begin(*store, "line-1"));
    for (size_t i = 0; i < boards.size(); ++i) ASSERT_EQ(boards[i].reservation->place, i);
    ASSERT_TRUE(store->endBoard(boardRecord(boards[2], "line-1", 3, false)).ok());
    ASSERT_TRUE(store->endBoard(boardRecord(boards[1], "line-1", 2, false)).ok());
    ASSERT_TRUE(store->endBoard(boardRecord(boards[0], "line-1", 1, true)).ok());
    EXPECT_EQ(begin(*store, "line-1").reservation->place, 1u);
    EXPECT_EQ(begin(*store, "line-1").reservation->place, 2u);
    EXPECT_EQ(begin(*store, "line-1").reservation->place, 4u);

    // The same through the counter alone.
    UniqueValueSource& source = *store->uniqueValues();
    auto reserved = source.reserve("line-2");
    ASSERT_TRUE(reserved.ok()) << reserved.sentence();
    EXPECT_EQ(reserved->place, 5u);
    ASSERT_TRUE(source.giveBack(reserved.value()).ok());
    auto again = source.reserve("line-2");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->place, 5u);
    EXPECT_NE(again->id, reserved->id);
    // A reservation given back once is not given back twice: place 5 is held by `again`.
    ASSERT_TRUE(source.giveBack(reserved.value()).ok());
    ASSERT_TRUE(source.markUsed(again.value()).ok());
    EXPECT_EQ(count("SELECT COUNT(*) FROM unique_places WHERE place = 5 AND state = 'used'"), 1u);
}

TEST_P(RecordsStoreTest, RecoverGivesBackWhatThatStationLeftAndNothingElse) {
    {
        auto killed = open();
        ASSERT_TRUE(killed);
        begin(*killed, "line-1");
        begin(*killed, "line-2");
        begin(*killed, "line-1");
    }
    auto store = open();
    ASSERT_TRUE(store);
    auto recovered = store->uniqueValues()->recover("line-1");
    ASSERT_TRUE(recovered.ok()) << recovered.sentence();
    EXPECT_EQ(recovered.value(), 2u);
    EXPECT_EQ(store->uniqueValues()->recover("line-1").value(), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unique_places WHERE state = 'reserved' AND station = 'line-2'"), 1u);
    EXPECT_EQ(begin(*store, "line-1").reservation->place, 0u);
    EXPECT_EQ(begin(*store, "line-1").reservation->place, 2u);
    EXPECT_EQ(begin(*store, "line-1").reservation->place, 3u);
}

TEST_P(RecordsStoreTest, TheSchemaIsMadeOnceAndANewerOneIsRefused) {
    ASSERT_TRUE(open());
    ASSERT_TRUE(open()) << "a second open must find the tables, not make them again";
    EXPECT_EQ(count("SELECT version FROM ventrik_schema"), static_cast<uint64_t>(kRecordsSchemaVersion));
    ASSERT_TRUE(db()->run("UPDATE ventrik_schema SET version = 2").ok());
    RecordsOptions options;
    options.spoolFolder = folder_.path();
    auto refused = openRecords(target_, options);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.code(), RecordsProblem::Refused);
    EXPECT_NE(refused.sentence().find("schema version 2; this ventrik knows up to 1"), std::string::npos)
        << refused.sentence();
}

TEST_P(RecordsStoreTest, AnEndTheDatabaseCannotTakeIsSpooledAndWrittenInOnce) {
    auto store = open(0.3);
    ASSERT_TRUE(store);
    StartedBoard started = begin(*store, "line-1");
    takeAway();
    auto ended = store->endBoard(boardRecord(started, "line-1", 1, true));
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.code(), RecordsProblem::Gone);
    std::string spool = spoolPath(folder_.path());
    EXPECT_NE(ended.sentence().find("kept in " + spool), std::string::npos) << ended.sentence();
    auto later = store->beginBoard(BoardStart{"line-1", "pc-1", 33, "/dev/ttyUSB0", "2026-12-16T08:00:01.000Z", true});
    EXPECT_EQ(later.code(), RecordsProblem::Gone) << "a store that lost its database took another board";
    store.reset();
    bringBack();

    // A line for another database stays in the spool.
    {
        std::ofstream other(spool, std::ios::app);
        other
            << R"({"board": 7, "time": "2026-12-16T09:00:00.000Z", "outcome": "Started", "target": "sqlite:/elsewhere"})"
            << "\n";
    }
    std::filesystem::copy_file(spool, folder_.file("spool copy"));
    auto reopened = open();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->spooledRecordsWritten(), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM boards WHERE id = $1 AND ended IS NOT NULL", {started.id}), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unique_places WHERE state = 'used'"), 1u);
    std::ifstream left(spool);
    std::string leftText((std::istreambuf_iterator<char>(left)), std::istreambuf_iterator<char>());
    EXPECT_NE(leftText.find("sqlite:/elsewhere"), std::string::npos);
    EXPECT_EQ(leftText.find(started.id), std::string::npos) << "the record written in is still in the spool";

    // The same spool written in a second time writes nothing twice.
    std::filesystem::copy_file(folder_.file("spool copy"), spool, std::filesystem::copy_options::overwrite_existing);
    reopened.reset();
    auto third = open();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->spooledRecordsWritten(), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM boards"), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM board_files"), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM board_log"), 2u);
}

// A start whose commit found no answer (the database went away as it went out) may be in
// the database all the same, though the board was never taken: the spool holds it back,
// and the next open takes that start out, with the place it holds.
TEST_P(RecordsStoreTest, AStartThatFoundNoAnswerIsTakenOutAgainWithItsPlace) {
    auto store = open(0.3);
    ASSERT_TRUE(store);
    StartedBoard reached = begin(*store, "line-1");
    ASSERT_TRUE(reached.reservation);
    takeAway();
    auto refused =
        store->beginBoard(BoardStart{"line-1", "pc-1", 33, "/dev/ttyUSB0", "2026-12-16T08:00:01.000Z", true});
    ASSERT_EQ(refused.code(), RecordsProblem::Gone);
    store.reset();
    bringBack();
    // The first start reached the database; the store took it for lost, as a commit without
    // an answer leaves it. The spool holds it back as the store does its own.
    BoardRecord lost;
    lost.id = reached.id;
    lost.station = "line-1";
    lost.started = lost.ended = "2026-12-16T08:00:00.000Z";
    lost.port.outcome = "Withdrawn";
    lost.withdrawn = true;
    ASSERT_TRUE(RecordsSpool(folder_.path()).keep(lost, shownRecordsTarget(target_)).ok());

    auto reopened = open();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(count("SELECT COUNT(*) FROM boards"), 0u) << "a board never taken stays in the records";
    EXPECT_FALSE(std::filesystem::exists(spoolPath(folder_.path())));
    StartedBoard next = begin(*reopened, "line-1");
    ASSERT_TRUE(next.reservation);
    EXPECT_EQ(next.reservation->place, reached.reservation->place) << "the withdrawn start's place was not freed";
}

INSTANTIATE_TEST_SUITE_P(Databases, RecordsStoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql";
                         });

}  // namespace
