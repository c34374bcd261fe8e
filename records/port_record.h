// What one port's run leaves for the run report, folded from the events of its session.
// In a multi-port run each port's child process sends its events down a pipe and the
// parent folds them; a single-port run folds them in place. Both reports come from the
// same fold, so they cannot drift apart.
//
// The event line protocol (child to parent, on the descriptor given by --events-fd):
// one event per line, fields separated by TAB, the kind first. Within a field backslash,
// TAB, LF, CR, DEL and every other byte below 0x20 are written as \xHH; all other bytes
// pass unchanged, so a field never holds a TAB or a line end.
//
//   log         SECONDS TEXT       a line of the session's log, without line end;
//                                  SECONDS since the port's session began
//   stage       NAME               connect, flash, eeprom or start: the step now running
//   progress    PERCENT            of the upload running, 0 to 100
//   bootloader  VERSION            the bootloader identified itself
//   image       MEMORY PATH FILESIZE LOWEST HIGHEST SENTBYTES RECORDLINES SHA256
//                                  a file loaded for MEMORY (flash, eeprom): addresses of
//                                  its first cell and one past its last, the bytes the data
//                                  lines carry, the record lines the upload sends, and the
//                                  SHA-256 of those bytes
//   acknowledged COUNT             record lines of the last image the bootloader answered
//   unique      MEMORY ADDRESS VALUE BYTES PLACE RESERVATION
//                                  the board's unique data: placed into MEMORY at ADDRESS
//                                  (decimal), the value as shown, its bytes as lower-case
//                                  hex, its place in the sequence and the reservation's id
//   pause       MILLISECONDS       the pause before each record line, 0 to 100
//   job         NAME CHECKSUM      the job that ran: its name and the SHA-256 of its
//                                  canonical text
//   outcome     NAME STATUS        the run's typed outcome and exit status; the last event
//
// A line of an unknown kind or shape is skipped; the rest of the record stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct LogEntry {
    double seconds;  // since the port's session began
    std::string text;
};

struct FileRecord {
    std::string memory;  // "flash" or "eeprom"
    std::string path;
    std::string format;  // "Intel HEX", "S-record", "ELF" or "binary"
    unsigned long long fileSize = 0;
    uint32_t lowestAddress = 0;
    uint32_t highestAddress = 0;  // one past the last cell
    uint32_t sentBytes = 0;
    uint32_t recordLines = 0;      // the whole image takes this many
    uint32_t recordLinesSent = 0;  // of them, sent and answered
    std::string sha256;
};

// The unique data (a serial number, a MAC address) one board was given.
struct UniqueDataRecord {
    std::string memory;  // "flash" or "eeprom"
    uint32_t address = 0;
    std::string value;  // as shown: "000123"
    std::string bytes;  // the bytes placed, as lower-case hex
    uint64_t place = 0;
    std::string reservation;  // the reservation's id at the unique values' source
};

// The job a board was programmed by.
struct JobRecord {
    std::string name;
    std::string checksum;  // SHA-256 of the job's canonical text, 64 lower-case hex digits
};

// The pause before each record line unless a run says otherwise.
constexpr int kDefaultRecordPauseMs = 8;

struct PortRecord {
    int number = 0;
    std::string device;
    std::optional<std::string> description;   // the adapter, as the system names it
    std::optional<std::string> serialNumber;  // the adapter's, where the system knows it
    std::optional<std::string> bootloaderVersion;
    std::optional<JobRecord> job;
    // Each file as the board received it: with unique data placed into its memory, the
    // addresses, the bytes sent, the record lines and the SHA-256 count the unique data
    // too.
    std::vector<FileRecord> files;
    std::optional<UniqueDataRecord> uniqueData;
    int recordPauseMs = kDefaultRecordPauseMs;
    std::vector<LogEntry> log;
    std::string stage;      // the step running, for a live display
    double percent = -1;    // the upload's progress; negative before any
    bool finished = false;  // the outcome event arrived
    std::string outcome;    // an Outcome's name; "Crashed" when the session ended without one
    int exitStatus = 0;
    double durationSeconds = 0;
};

// One event line (with its LF) from its fields, escaped as the protocol says.
std::string eventLine(const std::vector<std::string>& fields);

// The fields of one event line (without its LF), unescaped. Returns false for a line that
// is not well formed.
bool splitEvent(const std::string& line, std::vector<std::string>* fields);

// The fields of the events that say what a run was given, for eventLine.
std::vector<std::string> uniqueDataEvent(const UniqueDataRecord& unique);
std::vector<std::string> recordPauseEvent(int milliseconds);
std::vector<std::string> jobEvent(const JobRecord& job);

// Folds one event line (without its LF) into `record`. Returns false for a line that is
// not a well-formed event of a known kind; the record is then unchanged.
bool applyEvent(PortRecord& record, const std::string& line);
