// The records target's text and what is shown of it, the file of JSON lines as a target,
// and the summary and CSV that any target gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "records/board_json.h"
#include "records/records_store.h"
#include "records/records_summary.h"
#include "tests/platform/temp_folder.h"
#include "tests/records_db/board_fixture.h"
#include "tests/support/postgresql_server.h"

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(RecordsTargetText, ThePasswordIsNeverShown) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"postgresql://station:s3cret@line-db:5433/line?sslmode=require",
         "postgresql: host=line-db port=5433 dbname=line user=station sslmode=require"},
        {"postgres://line-db/line?password=s3cret&user=station", "postgresql: host=line-db dbname=line user=station"},
        {"postgresql:password='s3 cret' dbname=line host=line-db user=station",
         "postgresql: host=line-db dbname=line user=station"},
        {"postgresql:host=/run/ventrik dbname='the line'", "postgresql: host=/run/ventrik dbname='the line'"},
        {"postgresql:host=line-db password=s3cret dbname", "postgresql: (words that cannot be read)"},
        {"sqlite:/srv/records.sqlite", "sqlite:/srv/records.sqlite"},
        {"boards.jsonl", "boards.jsonl"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shownRecordsTarget(c.text), c.shown) << c.text;
        EXPECT_EQ(shownRecordsTarget(c.text).find("s3"), std::string::npos) << c.text;
    }
}

TEST(RecordsTargetText, ATargetThatCannotBeOpenedSaysWhyBeforeAnyBoard) {
    TempFolder folder;
    mkfifo(folder.file("fifo").c_str(), 0600);
    RecordsOptions options;
    options.spoolFolder = folder.path();
    struct Case {
        std::string text;
        RecordsProblem code;
        std::string says;
    };
    const Case cases[] = {
        {folder.file("fifo"), RecordsProblem::Wrong, "is not a regular file"},
        {folder.file("no such folder/boards.jsonl"), RecordsProblem::Unreachable, "No such file or directory"},
        {"sqlite:" + folder.file("no such folder/records.sqlite"), RecordsProblem::Unreachable, "cannot be opened"},
        {"sqlite:" + folder.path(), RecordsProblem::Unreachable, folder.path() + " cannot be opened"},
        // Nothing listens on port 1; the words hold a password that must not come back.
        {"postgresql://station:s3cret@127.0.0.1:1/line", RecordsProblem::Unreachable,
         "postgresql: host=127.0.0.1 port=1 dbname=line user=station cannot be reached (connection to server at"},
        {"postgresql:host=127.0.0.1 password=s3cret dbname", RecordsProblem::Wrong, "neither"},
    };
    for (const Case& c : cases) {
        auto opened = openRecords(c.text, options);
        ASSERT_FALSE(opened.ok()) << c.text;
        EXPECT_EQ(opened.code(), c.code) << c.text << ": " << opened.sentence();
        EXPECT_NE(opened.sentence().find(c.says), std::string::npos) << opened.sentence();
        EXPECT_EQ(opened.sentence().find("s3cret"), std::string::npos) << opened.sentence();
        EXPECT_EQ(opened.sentence().find('\n'), std::string::npos) << opened.sentence();
    }
    RecordsOptions noSpool;
    auto refused = openRecords("sqlite:" + folder.file("r.sqlite"), noSpool);
    EXPECT_EQ(refused.code(), RecordsProblem::Wrong) << "a database without a folder for its spool";
}

TEST(JsonLinesTarget, EachEndIsOneLineOfTodaysFormWithTheStationsKeysAfter) {
    TempFolder folder;
    std::string path = folder.file("boards.jsonl");
    {
        std::ofstream torn(path, std::ios::binary);
        torn << "{\"board\": 1, \"time\": \"2026-12-1";  // a power cut in the middle of a line
    }
    RecordsOptions options;
    auto opened = openRecords(path, options);
    ASSERT_TRUE(opened.ok()) << opened.sentence();
    RecordsStore& store = *opened.value();
    EXPECT_EQ(store.uniqueValues(), nullptr);
    EXPECT_EQ(store.beginBoard(BoardStart{"line-1", "pc-1", 33, "/dev/ttyUSB0", "t", true}).code(),
              RecordsProblem::Wrong)
        << "a file of JSON lines has no counter";
    auto begun = store.beginBoard(BoardStart{"line-1", "pc-1", 33, "/dev/ttyUSB0", "t", false});
    ASSERT_TRUE(begun.ok());
    EXPECT_EQ(begun->id.size(), 32u);
    BoardRecord record = boardRecord(StartedBoard{begun->id, Reservation{4, "r-4"}}, "line-1", 2, true);
    ASSERT_TRUE(store.endBoard(record).ok());

    std::string text = fileText(path);
    size_t second = text.find('\n');
    ASSERT_NE(second, std::string::npos) << "the torn line was not ended";
    std::string line = text.substr(second + 1);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    line.pop_back();
    EXPECT_EQ(line.rfind("{\"board\": 2, \"time\": \"2026-12-16T08:00:02.242Z\", \"port\": 33, \"device\":", 0), 0u)
        << line;
    EXPECT_LT(line.find("\"log\": "), line.find("\"id\": ")) << "the new keys come after today's";
    auto back = parseBoardLine(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, begun->id);
    EXPECT_EQ(back->station, "line-1");
    EXPECT_EQ(back->started, record.started);
    ASSERT_TRUE(back->port.uniqueData);
    EXPECT_EQ(back->port.uniqueData->value, "000005");
    EXPECT_EQ(back->port.uniqueData->place, 4u);
    EXPECT_EQ(back->port.recordPauseMs, 2);
    ASSERT_TRUE(back->port.job);
    EXPECT_EQ(back->port.job->checksum, record.port.job->checksum);
    EXPECT_EQ(back->port.files.at(0).sha256, record.port.files[0].sha256);
    EXPECT_EQ(back->port.log.at(1).text, "Upload successful!");
}

TEST(RecordsSummary, CsvCellsAreQuotedAndNeverRunAsFormulas) {
    struct Case {
        const char* text;
        const char* cell;
    };
    const Case cases[] = {
        {"app.hex", "app.hex"},
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"a,b", "\"a,b\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(csvCell(c.text), c.cell) << c.text;
}

// Boards of two days and two stations in a file of JSON lines, one of today's form
// without the station's keys, and a line that holds no record.
std::string lineFile(const TempFolder& folder) {
    std::string path = folder.file("boards.jsonl");
    std::ofstream out(path);
    auto add = [&](const char* id, const char* station, const char* ended, bool passes, uint64_t place) {
        BoardRecord r = boardRecord(StartedBoard{id, Reservation{place, std::string("r") + id}}, station, 1, passes);
        r.ended = ended;
        out << boardLineJson(r) << "\n";
    };
    add("a", "line-1", "2026-12-15T23:59:59.999Z", true, 0);
    add("b", "line-1", "2026-12-16T08:00:00.000Z", false, 1);
    add("c", "=cmd|' /C calc'!A0", "2026-12-16T08:00:01.000Z", true, 1);
    add("d", "line-1", "2026-12-16T08:00:02.000Z", true, 2);
    add("e", "line-2", "2026-12-16T08:00:03.000Z", true, 2);  // the same value twice
    out << R"({"board": 9, "time": "2026-12-16T09:00:00.000Z", "port": 5, "outcome": "NoBootloader", "exitStatus": 3})"
        << "\n";
    out << "not a record\n";
    return path;
}

TEST(RecordsSummary, BoardsPerDayStationAndOutcomeAndTheValuesGiven) {
    TempFolder folder;
    std::string path = lineFile(folder);
    auto summary = summarizeRecords(path, "", "");
    ASSERT_TRUE(summary.ok()) << summary.sentence();
    EXPECT_EQ(summary->boards, 6u);
    EXPECT_EQ(summary->passed, 4u);
    EXPECT_EQ(summary->unreadableLines, 1u);
    ASSERT_EQ(summary->counts.size(), 6u);
    EXPECT_EQ(summary->counts[0].day, "2026-12-15");
    EXPECT_EQ(summary->counts[1].station, "");
    EXPECT_EQ(summary->counts[1].outcome, "NoBootloader");
    ASSERT_EQ(summary->given.size(), 4u);
    EXPECT_EQ(summary->given[0].place, 0u);
    EXPECT_EQ(summary->given[3].place, 2u);
    std::string text = summaryText(summary.value());
    EXPECT_NE(text.find("Boards 6: 4 passed, 2 failed, 0 unfinished."), std::string::npos) << text;
    EXPECT_NE(text.find("places 0 to 2: 000001 to 000003"), std::string::npos) << text;
    EXPECT_NE(text.find("Given to 2 boards that passed: 000003 (records d e)."), std::string::npos) << text;
    EXPECT_NE(text.find("2026-12-16  line-1"), std::string::npos) << text;

    auto since = summarizeRecords(path, "2026-12-16T08:00:01", "");
    ASSERT_TRUE(since.ok());
    EXPECT_EQ(since->boards, 4u) << "boards before the time given were counted";
    EXPECT_EQ(summarizeRecords(path, "16.12.2026", "").code(), RecordsProblem::Wrong);
}

TEST(RecordsSummary, EveryBoardIsOneRowOfCsv) {
    TempFolder folder;
    std::string csv = folder.file("boards.csv");
    auto summary = summarizeRecords(lineFile(folder), "2026-12-16", csv);
    ASSERT_TRUE(summary.ok()) << summary.sentence();
    std::string text = fileText(csv);
    std::vector<std::string> rows;
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        rows.push_back(text.substr(start, end - start));
    ASSERT_EQ(rows.size(), 1u + 5u);
    EXPECT_EQ(rows[0].rfind("id,board,station,host,port,device,adapter,adapter_serial,bootloader,outcome", 0), 0u);
    EXPECT_EQ(rows[1].rfind("b,1,line-1,pc-1,33,/dev/ttyUSB0,FT232R USB UART,A1B2C3,1.3,XoffError,5,", 0), 0u)
        << rows[1];
    EXPECT_NE(rows[1].find(",eeprom,0x0010,000002,00000002,1,2,Förderband job,"), std::string::npos) << rows[1];
    EXPECT_EQ(rows[2].rfind("c,1,'=cmd|' /C calc'!A0,", 0), 0u) << "a formula went into the sheet: " << rows[2];
}

}  // namespace
