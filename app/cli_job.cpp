/*
 * Translates between command-line options and a job file, in both directions. makeJob builds a Job
 * from the options, taking a file's own format or offset before the shared one, and lets
 * writeJobFile store it. applyJob refuses conflicting options, reads the job and fills the same
 * Options fields, so later code sees ordinary settings. It writes into the options step by step,
 * so after a status other than kExitOk they may be partly changed.
 */
#include "app/cli_job.h"

#include <cctype>
#include <cstdio>

#include "app/cli_unique_board.h"
#include "link/outcome.h"
#include "link/upload.h"
#include "platform/system/files.h"
#include "records/job.h"
#include "records/target_text.h"

namespace {

std::string lowerCase(std::string text) {
    // tolower takes an int that must be EOF or fit an unsigned char; the cast keeps bytes above
    // 0x7F from arriving negative.
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

const std::string& given(const std::string& perFile, const std::string& shared) {
    return perFile.empty() ? shared : perFile;
}

JobFile jobFileOf(const Options& o, bool eeprom) {
    JobFile file;
    file.memory = eeprom ? "eeprom" : "flash";
    file.path = eeprom ? o.eeprom : o.flash;
    // A format given for this memory beats the shared one: --format bin with --flash-format HEX
    // stores "hex" for flash and "bin" for EEPROM. Without either word JobFile keeps its default.
    std::string format = lowerCase(given(eeprom ? o.eepromFormat : o.flashFormat, o.format));
    if (!format.empty()) file.format = format;
    file.offset = fileChoice(o, eeprom).offset;
    return file;
}

int fileStatus(JobProblem problem) {
    switch (problem) {
        case JobProblem::Unreadable:
        case JobProblem::FileDiffers: return outcomeInfo(Outcome::FileError).exitStatus;
        case JobProblem::CannotWrite: return kExitReportFailed;
        // The remaining problems count as a wrong command line, so a new JobProblem lands here
        // unless it gets its own case.
        default: return kExitUsage;
    }
}

// The file's name without its folder and last extension: a job's name when none is given.
std::string stem(const std::string& path) {
    std::string name = fileNameOfPath(path);
    size_t dot = name.rfind('.');
    // A leading dot starts a name, not an extension: ".job" stays whole, while "fan.v2.job"
    // becomes "fan.v2".
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void takeFile(const Job& job, const JobFile& file, Options& o) {
    bool eeprom = file.memory == "eeprom";
    (eeprom ? o.eeprom : o.flash) = job.resolve(file.path);
    (eeprom ? o.eepromFormat : o.flashFormat) = file.format == "auto" ? "" : file.format;
    const FirmwareFormatRow* row = firmwareFormatOfOptionWord(file.format);
    // The offset is handed on only for a format placed by offset; checkFileChoice refuses one with
    // any other format.
    if (row != nullptr && row->placedByOffset) (eeprom ? o.eepromOffset : o.flashOffset) = std::to_string(file.offset);
    (eeprom ? o.jobEepromSha256 : o.jobFlashSha256) = file.sha256;
}

}  // namespace

int makeJob(const Options& o) {
    if (o.flash.empty() && o.eeprom.empty()) return usageError("a job needs --flash or --eeprom (or both)");
    Result<std::optional<UniqueDataScheme>, UniqueDataProblem> scheme = uniqueSchemeOf(o);
    if (!scheme) return usageError(scheme.sentence());
    Job job;
    job.name = o.jobName.empty() ? stem(o.makeJob) : o.jobName;
    if (!o.flash.empty()) job.files.push_back(jobFileOf(o, false));
    if (!o.eeprom.empty()) job.files.push_back(jobFileOf(o, true));
    job.baud = o.baud;
    job.rs485 = o.rs485;
    job.reset = lowerCase(o.reset);
    job.resetMs = o.resetMs;
    if (!o.preHex.empty()) job.preString = JobPreString{true, o.preHex};
    if (!o.preText.empty()) job.preString = JobPreString{false, o.preText};
    job.waitMs = o.waitMs;
    job.start = o.start;
    if (scheme.value()) job.uniqueData = JobUniqueData{uniqueWords(o), ""};
    job.recordPauseMs = o.recordPauseMs;
    if (!o.records.empty()) job.records = o.records;
    Result<Job, JobProblem> written = writeJobFile(o.makeJob, job);
    if (!written) {
        fprintf(stderr, "ventrik: %s\n", written.sentence().c_str());
        return fileStatus(written.code());
    }
    printf("Job \"%s\" written to %s, checksum %s.\n", written->name.c_str(), o.makeJob.c_str(),
           jobChecksum(written.value()).c_str());
    return kExitOk;
}

int applyJob(const CLI::App& app, Options& o) {
    // Asks the parser what was typed, since a value in o may just as well be a default. This runs
    // before the job is read.
    for (const JobSetting& setting : jobSettings())
        for (const std::string& option : setting.options)
            if (app.count(option) > 0)
                return usageError(option + " cannot be given with --job: the job fixes " + setting.key);
    if (!o.makeJob.empty()) return usageError("--make-job and --job do not go together");
    Result<Job, JobProblem> read = readJobFile(o.job);
    if (!read) {
        fprintf(stderr, "ventrik: %s\n", read.sentence().c_str());
        return fileStatus(read.code());
    }
    const Job& job = read.value();
    for (const JobFile& file : job.files) takeFile(job, file, o);
    o.baud = job.baud;
    o.rs485 = job.rs485;
    o.reset = job.reset;
    o.resetMs = job.resetMs;
    if (job.preString) (job.preString->hex ? o.preHex : o.preText) = job.preString->text;
    o.waitMs = job.waitMs;
    o.start = job.start;
    o.recordPauseMs = job.recordPauseMs;
    // The words are turned into a scheme here to find a problem now; the scheme itself is dropped
    // and the words are copied below as text.
    Result<std::optional<UniqueDataScheme>, JobProblem> scheme = jobUniqueData(job, kUploadAddressLimit);
    if (!scheme) {
        fprintf(stderr, "ventrik: %s Nothing was sent.\n", scheme.sentence().c_str());
        return fileStatus(scheme.code());
    }
    if (job.uniqueData) {
        UniqueDataWords words = job.uniqueData->words;
        if (!words.list.empty()) words.list = job.resolve(words.list);
        o.serial = words.serial;
        o.serialList = words.list;
        o.serialAt = words.at;
        o.serialSize = words.size;
        o.serialFormat = words.format;
    }
    // Only a JSON lines target is resolved as a path of the job; other kinds pass on as written.
    if (job.records)
        o.records =
            parseTargetText(*job.records).kind == TargetKind::JsonLines ? job.resolve(*job.records) : *job.records;
    JobRecord record = jobRecord(job);
    // portArguments hands name and checksum on to the child processes.
    o.jobName = record.name;
    o.jobChecksum = record.checksum;
    return kExitOk;
}
