// A job: the settings of a run that an engineer fixed once, so that operators run exactly
// that and cannot change a setting by mistake: the firmware files with their SHA-256, the
// line's settings, the unique-data scheme and the records target. A job file is JSON (its
// layout is in the README, "Jobs"); its checksum is the SHA-256 of its canonical text, so
// a board's record names exactly which job ran.
//
// Paths in a job are relative to the job file's folder (or absolute), so that a folder
// holding a job and its files can be copied to another station as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/result.h"
#include "records/port_record.h"
#include "records/unique_data.h"

// A setting a job fixes: its key in the job file, and the command-line options that would
// change it, which a run of the job refuses.
struct JobSetting {
    const char* key;
    std::vector<std::string> options;
};

// Every setting a job fixes, in the order of the job file (after "ventrikJob" and "name").
const std::vector<JobSetting>& jobSettings();

struct JobFile {
    std::string memory;           // "flash" or "eeprom"
    std::string path;             // relative to the job file's folder, or absolute
    std::string format = "auto";  // as --format takes it: a firmware format's option word
    uint32_t offset = 0;          // a binary file's first byte; 0 for the other formats
    std::string sha256;           // of the file as it is on disk, 64 lower-case hex digits
};

// The pre-string as the user gave it.
struct JobPreString {
    bool hex = false;  // true: `text` is pairs of hex digits (--pre-string-hex)
    std::string text;
};

struct JobUniqueData {
    UniqueDataWords words;   // a list's path as for files
    std::string listSha256;  // the list file's, for a list; "" for a counter
};

struct Job {
    std::string name;
    std::vector<JobFile> files;  // in the order sent; each memory at most once
    int baud = 19200;
    bool rs485 = false;
    std::string reset = "none";  // none, dtr or rts
    int resetMs = 50;
    std::optional<JobPreString> preString;
    int waitMs = 1000;
    bool start = false;
    std::optional<JobUniqueData> uniqueData;
    int recordPauseMs = kDefaultRecordPauseMs;
    std::optional<std::string> records;  // as --records takes it: a file (relative to the
                                         // job's folder) or a database's words

    // Where the relative paths start: the folder of the job file it was read from or
    // written to ("" when neither). Not part of the job's text.
    std::string folder;

    // `path` as a path of the job (a file's, the list's, a records file's) names it from
    // here: joined to `folder` when relative.
    std::string resolve(const std::string& path) const;
};

enum class JobProblem {
    Unreadable,   // the job file cannot be read
    NotJson,      // not JSON, or a key given twice
    MissingKey,   // a key the job needs is not there
    UnknownKey,   // a key that no job has (a typing error would otherwise go unseen)
    WrongType,    // a value of the wrong JSON type
    BadValue,     // a value of the right type that no run takes (a baud of 0, a memory "rom")
    FileDiffers,  // a file's SHA-256 is not the job's: it changed since the job was made
    CannotWrite,  // the job file cannot be written
};

// The job file's text, laid out as the README shows it.
std::string jobText(const Job& job);

// The canonical text the checksum is made of: the job on one line without blanks, its
// keys in the order of jobText, strings escaped as short as JSON allows. The same job
// always gives the same text, however its file was laid out or ordered.
std::string canonicalJobText(const Job& job);

// SHA-256 of canonicalJobText, 64 lower-case hex digits.
std::string jobChecksum(const Job& job);

// The job's name and checksum, for a board's record.
JobRecord jobRecord(const Job& job);

// Reads and checks the text of a job file; `path` names it in the sentences. The files
// are not looked at (checkJobFiles does that when the job is used).
Result<Job, JobProblem> parseJob(const std::string& text, const std::string& path);

// Reads and checks the job file at `path`; the job's folder is the file's.
Result<Job, JobProblem> readJobFile(const std::string& path);

// Makes a job from a run's settings and writes it to `path`, whole or not at all (a
// temporary file beside it, flushed to the disk and renamed). `settings` holds the paths
// as the run was given them (relative to the current folder); each file's SHA-256 is taken
// from the file as it is now, and the paths are written relative to the job's folder when
// the files lie in it or below it, else absolute. The job is checked as readJobFile checks
// it before anything is written. Returns the job as written.
Result<Job, JobProblem> writeJobFile(const std::string& path, Job settings);

// Checks that every file of the job is as it was when the job was made: FileDiffers,
// naming the file and both SHA-256, or Unreadable. Done when the job is used, before
// anything is sent.
Result<void, JobProblem> checkJobFiles(const Job& job);

// The job's unique-data scheme (none when it has none), made with its list file if it has
// one, which must be as it was when the job was made (FileDiffers otherwise). `reach` as
// for parseUniqueDataScheme; a scheme that does not fit it is a BadValue.
Result<std::optional<UniqueDataScheme>, JobProblem> jobUniqueData(const Job& job, uint32_t reach);
