// Job files on disk: made from a run's settings and read back, the checksum that names a
// job whatever its layout, what a job file may not hold, and files (and a list) that
// changed after the job was made.
#include "records/job.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/system/files.h"
#include "records/json_text.h"
#include "records/sha256.h"
#include "tests/cli/strict_json.h"
#include "tests/platform/temp_folder.h"
#include "tests/records/records_test_helpers.h"

namespace {

constexpr uint32_t kReach = 0x100000;

std::string sha256Of(const std::string& text) { return sha256Hex(text.data(), text.size()); }

class JobFiles : public ::testing::Test {
protected:
    void SetUp() override {
        writeText(flash, ":0200000012345A\n:00000001FF\n");
        writeText(eeprom, ":01000000AA55\n:00000001FF\n");
        writeText(list, "00:1A:2B:3C:4D:5E\n00:1A:2B:3C:4D:5F\n");
        writeText(elsewhere,
                  "\x7F"
                  "ELF");
    }

    // A run's settings as the command line gives them: paths as typed.
    Job settings() const {
        Job job;
        job.name = "Sensor board rev C";
        job.files = {JobFile{"flash", flash, "auto", 0, ""}, JobFile{"eeprom", eeprom, "hex", 0, ""}};
        job.baud = 115200;
        job.rs485 = true;
        job.reset = "dtr";
        job.resetMs = 80;
        job.preString = JobPreString{true, "55AA0D"};
        job.waitMs = 250;
        job.start = true;
        UniqueDataWords words;
        words.list = list;
        words.at = "eeprom:0x10";
        job.uniqueData = JobUniqueData{words, ""};
        job.recordPauseMs = 2;
        job.records = "boards.jsonl";
        return job;
    }

    Job written() {
        Result<Job, JobProblem> job = writeJobFile(jobPath, settings());
        EXPECT_TRUE(job) << job.sentence();
        return job ? job.value() : Job{};
    }

    TempFolder temp;
    std::string folder = temp.folder("line 3");
    std::string calFolder = temp.folder("line 3/cal");
    std::string flash = temp.file("line 3/app.hex");
    std::string eeprom = temp.file("line 3/cal/cal.eep");
    std::string list = temp.file("line 3/macs.txt");
    std::string elsewhere = temp.file("tools.elf");
    std::string jobPath = temp.file("line 3/rev-c.job");
};

// What is written is what is read back: the files named from the job's folder with the
// SHA-256 of each as it was, every setting as given, the same checksum.
TEST_F(JobFiles, AJobWrittenFromARunReadsBackTheSame) {
    Job made = written();
    ASSERT_EQ(made.files.size(), 2u);
    EXPECT_EQ(made.files[0].path, "app.hex");
    EXPECT_EQ(made.files[1].path, joinPath("cal", "cal.eep"));
    EXPECT_EQ(made.files[0].sha256, sha256Of(readText(flash)));
    EXPECT_EQ(made.uniqueData->words.list, "macs.txt");
    EXPECT_EQ(made.uniqueData->listSha256, sha256Of(readText(list)));

    Result<Job, JobProblem> read = readJobFile(jobPath);
    ASSERT_TRUE(read) << read.sentence();
    const Job& job = read.value();
    EXPECT_EQ(job.name, "Sensor board rev C");
    EXPECT_EQ(job.files[1].format, "hex");
    EXPECT_EQ(job.files[1].sha256, sha256Of(readText(eeprom)));
    EXPECT_EQ(job.baud, 115200);
    EXPECT_TRUE(job.rs485);
    EXPECT_EQ(job.reset, "dtr");
    EXPECT_EQ(job.resetMs, 80);
    ASSERT_TRUE(job.preString.has_value());
    EXPECT_TRUE(job.preString->hex);
    EXPECT_EQ(job.preString->text, "55AA0D");
    EXPECT_EQ(job.waitMs, 250);
    EXPECT_TRUE(job.start);
    EXPECT_EQ(job.uniqueData->words.at, "eeprom:0x10");
    EXPECT_TRUE(job.uniqueData->words.size.empty());
    EXPECT_EQ(job.recordPauseMs, 2);
    EXPECT_EQ(job.records, std::optional<std::string>("boards.jsonl"));
    EXPECT_EQ(jobChecksum(job), jobChecksum(made));
    EXPECT_EQ(jobRecord(job).name, job.name);
    EXPECT_EQ(jobRecord(job).checksum, jobChecksum(job));
    EXPECT_EQ(job.resolve(job.files[0].path), joinPath(job.folder, "app.hex"));

    EXPECT_TRUE(checkJobFiles(job));
    Result<std::optional<UniqueDataScheme>, JobProblem> scheme = jobUniqueData(job, kReach);
    ASSERT_TRUE(scheme) << scheme.sentence();
    ASSERT_TRUE(scheme->has_value());
    EXPECT_EQ(scheme.value()->valueAt(1)->shown, "00:1A:2B:3C:4D:5F");
}

// The job's folder with its files can be copied anywhere; a file outside it is named whole.
TEST_F(JobFiles, AFileOutsideTheJobsFolderIsNamedWhole) {
    Job run = settings();
    run.files[1] = JobFile{"eeprom", elsewhere, "elf", 0, ""};
    Result<Job, JobProblem> job = writeJobFile(jobPath, run);
    ASSERT_TRUE(job) << job.sentence();
    EXPECT_EQ(job->files[1].path, canonicalPath(elsewhere));
    EXPECT_TRUE(isAbsolutePath(job->files[1].path));
    EXPECT_TRUE(checkJobFiles(readJobFile(jobPath).value()));
}

// A file changed after the job was made ends the run before anything is sent; the check
// is made when the job is used, so reading the job still works.
TEST_F(JobFiles, AFileThatChangedIsRefusedWhenTheJobIsUsed) {
    written();
    writeText(eeprom, ":01000000BB44\n:00000001FF\n");
    Result<Job, JobProblem> job = readJobFile(jobPath);
    ASSERT_TRUE(job) << job.sentence();
    Result<void, JobProblem> checked = checkJobFiles(job.value());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.code(), JobProblem::FileDiffers);
    EXPECT_NE(checked.sentence().find("cal.eep has changed since the job was made: its SHA-256 is " +
                                      sha256Of(readText(eeprom)) + ", the job's " + job->files[1].sha256),
              std::string::npos)
        << checked.sentence();

    ASSERT_TRUE(removeFile(flash));
    EXPECT_EQ(checkJobFiles(job.value()).code(), JobProblem::Unreadable);

    writeText(list, "00:1A:2B:3C:4D:5E\n");
    Result<std::optional<UniqueDataScheme>, JobProblem> scheme = jobUniqueData(job.value(), kReach);
    ASSERT_FALSE(scheme);
    EXPECT_EQ(scheme.code(), JobProblem::FileDiffers);
    EXPECT_NE(scheme.sentence().find("macs.txt has changed"), std::string::npos) << scheme.sentence();
}

TEST_F(JobFiles, AMissingFileMakesNoJob) {
    Job run = settings();
    run.files[0].path = temp.file("line 3/gone.hex");
    Result<Job, JobProblem> job = writeJobFile(jobPath, run);
    ASSERT_FALSE(job);
    EXPECT_EQ(job.code(), JobProblem::Unreadable);
    EXPECT_NE(job.sentence().find("gone.hex"), std::string::npos);
    EXPECT_EQ(examinePath(jobPath, true).kind, PathKind::Missing);
}

// The checksum is of what the job says, not of how its file is laid out.
TEST_F(JobFiles, TheChecksumNamesTheJobWhateverItsLayout) {
    Job made = written();
    Json doc = Json::parse(readText(jobPath));
    Json reordered = Json::object();
    for (auto it = doc.rbegin(); it != doc.rend(); ++it) reordered[it.key()] = it.value();
    Result<Job, JobProblem> same = parseJob(reordered.dump(7), "reordered.job");
    ASSERT_TRUE(same) << same.sentence();
    EXPECT_EQ(jobChecksum(same.value()), jobChecksum(made));
    doc["waitMs"] = 251;
    Result<Job, JobProblem> other = parseJob(doc.dump(), "other.job");
    ASSERT_TRUE(other) << other.sentence();
    EXPECT_NE(jobChecksum(other.value()), jobChecksum(made));
    // One line, no blank but those inside strings.
    EXPECT_EQ(canonicalJobText(made).rfind(R"({"ventrikJob":1,"name":"Sensor board rev C","files":[{"memory":"flash",)"
                                           R"("path":"app.hex","format":"auto","offset":0,"sha256":")",
                                           0),
              0u)
        << canonicalJobText(made);
    EXPECT_EQ(canonicalJobText(made).find('\n'), std::string::npos);
}

struct BadJobCase {
    const char* name;
    std::string key;    // a JSON pointer into a good job; empty: `text` is the whole file
    std::string value;  // JSON put there; "remove" takes the key away
    JobProblem problem;
    const char* named;
};

void PrintTo(const BadJobCase& c, std::ostream* os) { *os << c.name; }

class BadJobs : public JobFiles, public ::testing::WithParamInterface<BadJobCase> {};

TEST_P(BadJobs, AreRefusedWithTheKeyNamed) {
    const BadJobCase& c = GetParam();
    Job good = settings();
    good.files[0].sha256 = good.files[1].sha256 = good.uniqueData->listSha256 = std::string(64, 'a');
    std::string text;
    if (c.key.empty()) {
        text = c.value;
    } else {
        Json doc = Json::parse(jobText(good));
        Json::json_pointer at(c.key);
        if (c.value == "remove")
            doc[at.parent_pointer()].erase(at.back());
        else
            doc[at] = Json::parse(c.value);
        text = doc.dump(2);
    }
    Result<Job, JobProblem> job = parseJob(text, "rev-c.job");
    ASSERT_FALSE(job);
    EXPECT_EQ(job.code(), c.problem);
    EXPECT_NE(job.sentence().find(c.named), std::string::npos) << job.sentence();
    EXPECT_NE(job.sentence().find("rev-c.job"), std::string::npos) << job.sentence();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadJobs,
    ::testing::Values(
        BadJobCase{"NotJson", "", "{\"name\": ", JobProblem::NotJson, "is not JSON"},
        BadJobCase{"NotUtf8", "", "{\"name\": \"\xFF\"}", JobProblem::NotJson, "is not JSON"},
        BadJobCase{"AKeyTwice", "", "{\"baud\": 1, \"baud\": 2}", JobProblem::NotJson, "names \"baud\" twice"},
        BadJobCase{"NotAnObject", "", "[]", JobProblem::WrongType, "an array"},
        BadJobCase{"MissingKey", "/waitMs", "remove", JobProblem::MissingKey, "lacks \"waitMs\""},
        BadJobCase{"MissingFileKey", "/files/0/sha256", "remove", JobProblem::MissingKey, "lacks \"files[0].sha256\""},
        BadJobCase{"UnknownKey", "/bauds", "9600", JobProblem::UnknownKey, "unknown key \"bauds\""},
        BadJobCase{"UnknownFileKey", "/files/1/crc", "1", JobProblem::UnknownKey, "\"files[1].crc\""},
        BadJobCase{"BaudAsText", "/baud", "\"115200\"", JobProblem::WrongType,
                   "\"baud\" is a string where a whole number belongs"},
        BadJobCase{"StartAsNumber", "/start", "1", JobProblem::WrongType, "\"start\" is a number where true or false"},
        BadJobCase{"FilesAsObject", "/files", "{}", JobProblem::WrongType, "\"files\" is an object where an array"},
        BadJobCase{"BaudZero", "/baud", "0", JobProblem::BadValue, "\"baud\" is 0: it must be from 1"},
        BadJobCase{"FractionalWait", "/waitMs", "2.5", JobProblem::WrongType, "a whole number"},
        BadJobCase{"PauseTooLong", "/recordPauseMs", "101", JobProblem::BadValue, "from 0 to 100"},
        BadJobCase{"UnknownResetLine", "/reset", "\"cts\"", JobProblem::BadValue, "none, dtr or rts"},
        BadJobCase{"UnknownMemory", "/files/0/memory", "\"rom\"", JobProblem::BadValue, "flash or eeprom"},
        BadJobCase{"TwoFlashFiles", "/files/1/memory", "\"flash\"", JobProblem::BadValue, "came before"},
        BadJobCase{"UnknownFormat", "/files/0/format", "\"ihex\"", JobProblem::BadValue, "auto, hex, srec, elf or bin"},
        BadJobCase{"OffsetOfAHexFile", "/files/0/offset", "4096", JobProblem::BadValue, "binary file only"},
        BadJobCase{"UpperCaseSha256", "/files/0/sha256", "\"" + std::string(64, 'A') + "\"", JobProblem::BadValue,
                   "64 lower-case hex digits"},
        BadJobCase{"PreStringHexOdd", "/preString/hex", "\"55A\"", JobProblem::BadValue, "pairs of hex digits"},
        BadJobCase{"PreStringBoth", "/preString/text", "\"x\"", JobProblem::UnknownKey, "preString.text"},
        BadJobCase{"UniqueDataStepZero", "/uniqueData",
                   R"({"serial": "5:0", "at": "eeprom:0x10", "size": null, "format": null})", JobProblem::BadValue,
                   "step 0"},
        BadJobCase{"UniqueDataSizeAsNumber", "/uniqueData/size", "6", JobProblem::WrongType, "uniqueData.size"},
        BadJobCase{"RecordsWithAPassword", "/records", "\"postgresql://line:s3cret@db.example/boards\"",
                   JobProblem::BadValue, "never does"},
        BadJobCase{"RecordsWithAPasswordWord", "/records", "\"postgresql: host=db password=s3cret\"",
                   JobProblem::BadValue, "~/.pgpass"},
        BadJobCase{"NewerJob", "/ventrikJob", "2", JobProblem::BadValue, "newer ventrik"}),
    [](const ::testing::TestParamInfo<BadJobCase>& info) { return info.param.name; });

// The manual's job is a job, its run report names it by its checksum, and the manual's
// table names every setting a job fixes with each option that would change it.
TEST(JobManual, TheExampleTheReportAndTheTableAgree) {
    Result<Job, JobProblem> job = parseJob(docBlock("production.md", "## Jobs", "```json"), "production.md");
    ASSERT_TRUE(job) << job.sentence();
    strict_json::Value report = strict_json::parse(docBlock("command-line.md", "## The run report", "```json"));
    EXPECT_EQ(report["ports"][0]["job"]["name"].text, job->name);
    EXPECT_EQ(report["ports"][0]["job"]["checksum"].text, jobChecksum(job.value()));
    std::string section = docSection("production.md", "## Jobs");
    for (const JobSetting& setting : jobSettings()) {
        size_t row = section.find("\n| `" + std::string(setting.key) + "` |");
        ASSERT_NE(row, std::string::npos) << setting.key;
        std::string line = section.substr(row + 1, section.find('\n', row + 1) - row - 1);
        for (const std::string& option : setting.options)
            EXPECT_NE(line.find("`" + option + "`"), std::string::npos) << setting.key << ": " << option;
    }
}

}  // namespace
