// The command line's options, their checks, and the arguments a port's child process
// of a multi-port run is started with.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "image/hex_image.h"
#include "platform/version.h"
#include "records/port_record.h"
#include "records/unique_data.h"

constexpr int kExitOk = 0;
constexpr int kExitInterrupted = 130;
// Statuses of multi-port runs and reports that belong to no outcome.
constexpr int kExitNoOutcome = 70;     // a port's process ended with 0 but told no outcome
constexpr int kExitNoProcess = 71;     // a port's process could not be started
constexpr int kExitReportFailed = 74;  // the run report could not be written
constexpr int kExitOutputLost = 74;    // standard output was closed before the run ended

struct Options {
    std::vector<std::string> ports;  // numbers, ranges "33-40" and device paths, in order
    int baud = 19200;
    bool rs485 = false;
    std::string preText;
    std::string preHex;
    int waitMs = 1000;
    std::string flash;
    std::string eeprom;
    // How the files are read: a firmware format's option word ("auto" by content, "hex",
    // "bin"...; image/firmware_formats.h); a binary file's first byte goes to its offset.
    // The per-file forms win over the shared ones; empty means not given.
    std::string format;
    std::string flashFormat;
    std::string eepromFormat;
    std::string offset;
    std::string flashOffset;
    std::string eepromOffset;
    bool start = false;
    bool listPorts = false;
    bool simulator = false;
    bool simulatorNeedsReset = false;  // the simulated target answers only after a reset pulse
    std::string reset = "none";        // the line pulsed to reset the target: none, dtr, rts
    int resetMs = 50;                  // how long it is held
    std::string report;                // run report file; "-" for standard output
    // A station: each port takes one board after another until Ctrl+C (cli_station.h).
    bool station = false;
    // The station's records: a file of JSON lines, sqlite:PATH, postgresql://... or
    // postgresql:WORDS (records/records_store.h).
    std::string records;
    std::string stationName;  // the name its records and reservations go by; "": host name and ports
    double goneAfter = 2.0;   // seconds a finished board's line stays silent before it is asked for
    // --records-summary TARGET: what the records say, and every board as CSV.
    std::string recordsSummary;
    std::string since;
    std::string csv;
    // Handed to a station's board process by its parent: the SHA-256 of the bytes each
    // file sends, as the station last checked it.
    std::string expectFlashSha256;
    std::string expectEepromSha256;
    // Unique data for every board (records/unique_data.h): the words as given.
    std::string serial;
    std::string serialList;
    std::string serialAt;
    std::string serialSize;
    std::string serialFormat;
    int recordPauseMs = kDefaultRecordPauseMs;  // before each record line
    std::string makeJob;                        // write the run's settings to this job file instead of running
    std::string job;                            // run this job file
    std::string events;                         // live events, one JSON line each, to this file ("-": standard output)
    // Handed to a board's process by its parent: the board's value (its place, the
    // reservation that holds it, its bytes as lower-case hex) and the job that runs.
    long long uniquePlace = -1;
    std::string uniqueReservation;
    std::string uniqueBytes;
    std::string jobName;
    std::string jobChecksum;
    // The SHA-256 a job names for each file: a file whose bytes, as a run reads them,
    // have another is a file error with nothing sent.
    std::string jobFlashSha256;
    std::string jobEepromSha256;
    double linkPauses = -1;  // a station's 1 s pauses of the dialogue, in seconds; negative: as they are (tests)
    // A port's child process of a multi-port run: its events go to this descriptor, and
    // a device path given as its port takes this number, the one the parent gave it.
    int eventsFd = -1;
    int portNumber = 0;
};

void defineOptions(CLI::App& app, Options& o);

// The unique-data words of `o`.
UniqueDataWords uniqueWords(const Options& o);

// Prints "ventrik: TEXT" on standard error and returns the usage exit status.
int usageError(const std::string& text);

// Checks what the parser cannot; decodes the pre-string into raw bytes. Returns kExitOk
// or the usage exit status (the problem printed).
int checkOptions(const Options& o, std::string* preString);

// How the flash file (eeprom false) or the EEPROM file is to be read, as checkOptions
// accepted it.
struct FileChoice {
    FirmwareFormat format = FirmwareFormat::Auto;
    uint32_t offset = 0;
};
FileChoice fileChoice(const Options& o, bool eeprom);

// The arguments (without the program name) that run `o` on one port, the one given as
// `port`: the session's own options, to which a multi-port run's child gets its events
// channel from startSelf; `portNumber` is the number a device path takes (0 for a port
// given by number).
std::vector<std::string> portArguments(const Options& o, const std::string& port, int portNumber);
