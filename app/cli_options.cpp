/*
 * Defines the command line, checks what the parser cannot and turns options back into arguments
 * for child processes. defineOptions binds the options to fields of Options, and checkOptions then
 * tests paths, offsets and the pre-string. fileChoice and portArguments read the fields afterwards
 * and rely on those checks. A format or offset given for one memory beats the shared one, by way
 * of given(). Much of the help is built from the format and outcome tables, so it follows changes
 * made there.
 */
#include "app/cli_options.h"

#include <cstdio>

#include "link/outcome.h"

namespace {

constexpr size_t kLongestPath = 1023;  // what the window's settings can hold

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Pairs of hex digits, nothing else: a script's typo must not send other bytes.
bool decodeHex(const std::string& hex, std::string* bytes, std::string* problem) {
    // Checks the whole text before touching bytes, so a failure leaves them as they were. A wrong
    // character is reported before an odd length: "4G1" names 'G' at position 2, counted from 1.
    for (size_t i = 0; i < hex.size(); ++i) {
        if (hexDigit(hex[i]) < 0) {
            *problem = "'" + std::string(1, hex[i]) + "' at position " + std::to_string(i + 1) + " is not a hex digit";
            return false;
        }
    }
    if (hex.size() % 2 != 0) {
        *problem = "odd number of hex digits (" + std::to_string(hex.size()) + "): the last byte is incomplete";
        return false;
    }
    bytes->clear();
    // The first digit of a pair is the high one: "0D0A" gives 0 * 16 + 13 = 13, then 10. The even
    // length makes sure that hex[i + 1] exists.
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes->push_back(static_cast<char>(hexDigit(hex[i]) * 16 + hexDigit(hex[i + 1])));
    return true;
}

// The format a --format word names (any case); Auto for one not given.
FirmwareFormat formatOfWord(const std::string& word) {
    // A word without a row counts as Auto, so a misspelling has to be caught earlier, by the
    // parser's check on the format options.
    const FirmwareFormatRow* row = firmwareFormatOfOptionWord(word);
    return row != nullptr ? row->format : FirmwareFormat::Auto;
}

// The word of the format whose file's first byte goes to the offset (bin).
const char* offsetFormatWord() {
    for (const FirmwareFormatRow& row : firmwareFormats())
        if (row.placedByOffset) return row.optionWord;
    return "";
}

// "auto (by content), hex, srec, elf, or bin for raw bytes".
std::string formatChoicesHelp() {
    std::string help;
    // The "or" goes before a row without looksLike, so the sentence reads right only while that
    // row stands last in the table.
    for (const FirmwareFormatRow& row : firmwareFormats()) {
        if (!help.empty()) help += ", ";
        if (row.format == FirmwareFormat::Auto)
            help += std::string(row.optionWord) + " (by content)";
        else if (row.looksLike == nullptr)
            help += std::string("or ") + row.optionWord + " for raw bytes";
        else
            help += row.optionWord;
    }
    return help;
}

// "4096", "0x1000": an address below 4 GiB, nothing else.
bool parseAddress(const std::string& text, uint32_t* address) {
    // Hex needs more than two characters, so a bare "0x" is read as decimal and refused for its x.
    // A leading 0 alone does not mean octal: "010" is 10.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    // Ten digits hold the largest address, 4294967295, and keep stoull far from overflow, where it
    // would throw. Leading zeros count towards the ten. The search for other characters also shuts
    // out the sign and spaces that stoull would accept.
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of(allowed) != std::string::npos) return false;
    unsigned long long value = std::stoull(digits, nullptr, hex ? 16 : 10);
    // Ten digits can still exceed 32 bits: "4294967296" gets this far and is refused. address is
    // written only on success.
    if (value > 0xFFFFFFFFull) return false;
    *address = static_cast<uint32_t>(value);
    return true;
}

// Empty means not given, so a file's own word can replace the shared one but cannot cancel it.
const std::string& given(const std::string& perFile, const std::string& shared) {
    return perFile.empty() ? shared : perFile;
}

// The file's format and offset; false with `problem` when they do not go together.
bool checkFileChoice(const Options& o, bool eeprom, std::string* problem) {
    const char* memory = eeprom ? "eeprom" : "flash";
    FirmwareFormat format = formatOfWord(given(eeprom ? o.eepromFormat : o.flashFormat, o.format));
    std::string offset = given(eeprom ? o.eepromOffset : o.flashOffset, o.offset);
    uint32_t address = 0;
    if (!offset.empty() && !parseAddress(offset, &address)) {
        *problem = "the offset " + offset + " is no address (decimal, or hex led by 0x)";
        return false;
    }
    // Tests the format in force for this memory, after given() has chosen between the two words.
    if (!offset.empty() && !firmwareFormatRow(format).placedByOffset) {
        std::string word = offsetFormatWord();
        *problem = "an offset places a binary file only: add --format " + word + " (or --" + memory + "-format " +
                   word + "), or leave the offset out";
        return false;
    }
    return true;
}

std::string exitHelp() {
    std::string help = "Exit status:\n";
    int count = 0;
    const OutcomeInfo* table = outcomeTable(&count);
    // Going through the numbers instead of the table puts the list in ascending order and lets the
    // statuses added by hand below fall into place.
    for (int status = 0; status <= 255; ++status) {
        for (int i = 0; i < count; ++i) {
            if (table[i].exitStatus != status) continue;
            // Seven characters go before the meaning and two after it (newline and terminator), so
            // one of up to 151 characters fits; a longer one would be cut and lose its newline.
            char line[160];
            snprintf(line, sizeof line, "  %-4d %s\n", status, table[i].meaning);
            help += line;
            // Where outcomes share a status, the first row in the table supplies the text.
            break;
        }
        if (status == kExitUsage) help += "  64   wrong command line\n";
        if (status == kExitNoOutcome) help += "  70   a port's process ended without an outcome\n";
        if (status == kExitNoProcess) help += "  71   a port's process could not be started\n";
        if (status == kExitReportFailed) help += "  74   the run report or standard output could not be written\n";
    }
    help += "  128+N a port's process was ended by signal N\n";
    help += "With several ports: the status of the first port in the order given that failed.\n";
    help += "A station: the status of its first failure; 130 when Ctrl+C ended it and nothing failed.\n";
    return help;
}

}  // namespace

// Binds the options of app to the fields of o. The parser keeps references to them, so o must
// outlive the parsing, and a field whose option is not given keeps its default. Rules about a
// single value or a fixed pair of options stand here as checks; those that need a text decoded are
// left to checkOptions.
void defineOptions(CLI::App& app, Options& o) {
    app.add_option("--port", o.ports,
                   "serial port: its number N (COMn), a range N-M, a device path or a USB adapter by its "
                   "identity (usb:SERIAL, usb:VID:PID[:SERIAL], VID and PID in hex); "
                   "give several to program them all at once");
    app.add_option("--baud", o.baud, "baud rate in bits per second")->check(CLI::PositiveNumber);
    app.add_flag("--rs485", o.rs485, "half-duplex RS485 pacing");
    auto* text = app.add_option("--pre-string", o.preText, "text sent to the target before connecting");
    auto* hex = app.add_option("--pre-string-hex", o.preHex, "the same, given as pairs of hex digits");
    // The parser refuses the two together, so at most one of preText and preHex comes from the
    // command line.
    text->excludes(hex);
    app.add_option("--wait", o.waitMs, "milliseconds to wait after the pre-string");
    app.add_option("--flash", o.flash,
                   "firmware file to write into flash: " + markedFormatNames(" or ") + ", told by content");
    app.add_option("--eeprom", o.eeprom, "firmware file to write into EEPROM, the same formats");
    std::vector<std::string> words;
    for (const FirmwareFormatRow& row : firmwareFormats()) words.push_back(row.optionWord);
    // One list of words serves the three format options, in any letter case. check() tests a word
    // without rewriting it, so "HEX" stays as typed and later code has to accept it.
    auto formats = CLI::IsMember(words, CLI::ignore_case);
    app.add_option("--format", o.format, "how both files are read: " + formatChoicesHelp())->check(formats);
    app.add_option("--flash-format", o.flashFormat, "how the flash file is read (as --format)")->check(formats);
    app.add_option("--eeprom-format", o.eepromFormat, "how the EEPROM file is read (as --format)")->check(formats);
    app.add_option("--offset", o.offset, "address of a binary file's first byte (default 0; 0x for hex)");
    app.add_option("--flash-offset", o.flashOffset, "the same for the flash file only");
    app.add_option("--eeprom-offset", o.eepromOffset, "the same for the EEPROM file only");
    app.add_flag("--start", o.start, "start the application (and end the session) at the end");
    app.add_option("--report", o.report, "write a JSON record of the run to FILE ('-': standard output)");
    app.add_flag("--list-ports", o.listPorts, "list the serial ports present and exit");
    app.add_flag("--simulator", o.simulator, "use a simulated bootloader instead of a port");
    app.add_flag("--simulator-needs-reset", o.simulatorNeedsReset,
                 "the simulated target runs its bootloader only for 2 s after a reset pulse (try --reset dtr)");
    app.add_option("--reset", o.reset, "pulse this modem line to reset the target before connecting: none, dtr, rts")
        ->check(CLI::IsMember({"none", "dtr", "rts"}, CLI::ignore_case));
    app.add_option("--reset-ms", o.resetMs, "how long the reset line is held, in milliseconds")
        ->check(CLI::Range(0, 10000));
    auto* station = app.add_flag("--station", o.station,
                                 "a station: each port takes one board after another until Ctrl+C, programs and "
                                 "starts it, shows PASS or FAIL and waits until it has gone (needs --start)");
    app.add_option("--records", o.records,
                   "record every board in TARGET: a file of JSON lines (flushed to disk), sqlite:PATH, "
                   "postgresql://... or postgresql:WORDS (the password goes in ~/.pgpass)");
    app.add_option("--station-name", o.stationName,
                   "the name the records and serial numbers go by (default: host name and ports)");
    auto* summary = app.add_option("--records-summary", o.recordsSummary,
                                   "print boards per day, station and outcome and the serial numbers given, from "
                                   "TARGET (as --records), and exit");
    app.add_option("--since", o.since, "with --records-summary: only boards of this day (YYYY-MM-DD) or later")
        ->needs(summary);
    app.add_option("--csv", o.csv, "with --records-summary: write every board to FILE as CSV")->needs(summary);
    app.add_option("--gone-after", o.goneAfter,
                   "a station takes a finished board for gone once its line has been silent for SECONDS "
                   "and nothing answers when asked (default 2)")
        ->check(CLI::Range(0.1, 3600.0))
        ->needs(station);
    app.add_option("--serial", o.serial,
                   "give every board a number of its own: FIRST[:STEP] (decimal, or hex led by 0x)");
    app.add_option("--serial-list", o.serialList, "give every board the next value of FILE, one value a line");
    app.add_option("--serial-at", o.serialAt, "where the value goes: flash:ADDRESS or eeprom:ADDRESS");
    app.add_option("--serial-size", o.serialSize, "the value's size in bytes or characters");
    app.add_option("--serial-format", o.serialFormat,
                   "le, be, dec or hex for --serial; bytes or text for --serial-list");
    app.add_option("--record-pause", o.recordPauseMs,
                   "milliseconds to wait before each record line (default 8; less risks lost lines on a slow target)")
        ->check(CLI::Range(0, 100));
    app.add_option("--make-job", o.makeJob, "write the settings of this run to a job FILE instead of running it");
    app.add_option("--job", o.job, "run the job FILE; options that would change it are refused");
    app.add_option("--events", o.events, "write one JSON line per event of every port to FILE ('-': standard output)");
    // The parent of a multi-port run starts itself once per port with these.
    app.add_option("--unique-place", o.uniquePlace)->group("");
    // An empty group name keeps an option out of the help while the parser still accepts it.
    app.add_option("--unique-reservation", o.uniqueReservation)->group("");
    app.add_option("--unique-bytes", o.uniqueBytes)->group("");
    app.add_option("--job-name", o.jobName, "the name --make-job gives the job (default: the job file's name)");
    app.add_option("--job-flash-sha256", o.jobFlashSha256)->group("");
    app.add_option("--job-eeprom-sha256", o.jobEepromSha256)->group("");
    app.add_option("--job-checksum", o.jobChecksum)->group("");
    app.add_option("--events-fd", o.eventsFd)->group("");
    app.add_option("--port-number", o.portNumber)->group("");
    app.add_option("--expect-flash-sha256", o.expectFlashSha256)->group("");
    app.add_option("--expect-eeprom-sha256", o.expectEepromSha256)->group("");
    app.add_option("--link-pauses", o.linkPauses)->group("");
    app.set_version_flag("--version", std::string("ventrik ") + kVentrikVersion);
    app.footer(exitHelp());
}

int usageError(const std::string& text) {
    fprintf(stderr, "ventrik: %s\n", text.c_str());
    return kExitUsage;
}

// Checks what goes beyond single options and leaves the bytes to send in preString. Stops at the
// first problem, with the sentence printed and kExitUsage returned; preString is then left as it
// was.
int checkOptions(const Options& o, std::string* preString) {
    for (const std::string* path : {&o.flash, &o.eeprom})
        if (path->size() > kLongestPath)
            return usageError("a hex file path longer than " + std::to_string(kLongestPath) +
                              " bytes is not taken: " + path->substr(0, 40) + "...");
    std::string problem;
    for (bool eeprom : {false, true})
        if (!checkFileChoice(o, eeprom, &problem)) return usageError(problem);
    if (!o.preHex.empty() && !decodeHex(o.preHex, preString, &problem))
        return usageError("--pre-string-hex " + o.preHex + ": " + problem);
    if (o.preHex.empty()) *preString = o.preText;
    return kExitOk;
}

// Writes the options of one port's session back as arguments. What is not listed here does not
// reach the child through this function, so a new option that changes a session has to be added. A
// job's settings go out as plain options with its name, checksum and hashes; --job itself is not
// passed, since applyJob would refuse the settings beside it.
std::vector<std::string> portArguments(const Options& o, const std::string& port, int portNumber) {
    // The NAME=VALUE form, so that a value beginning with '-' is never taken for an option.
    std::vector<std::string> a{"--port=" + port, "--baud=" + std::to_string(o.baud),
                               "--wait=" + std::to_string(o.waitMs)};
    // 0 stands for no separate number to pass on.
    if (portNumber > 0) a.push_back("--port-number=" + std::to_string(portNumber));
    if (o.rs485) a.push_back("--rs485");
    a.push_back("--reset=" + o.reset);
    a.push_back("--reset-ms=" + std::to_string(o.resetMs));
    // A decoded pre-string may hold NUL bytes, which no argument can carry: hand on the
    // form the user gave.
    if (!o.preHex.empty()) a.push_back("--pre-string-hex=" + o.preHex);
    if (!o.preText.empty()) a.push_back("--pre-string=" + o.preText);
    if (!o.flash.empty()) a.push_back("--flash=" + o.flash);
    if (!o.eeprom.empty()) a.push_back("--eeprom=" + o.eeprom);
    // The shared words are resolved here, so the child gets per-memory ones: --format bin
    // --flash-offset 0x1000 becomes --flash-format=bin, --flash-offset=0x1000 and
    // --eeprom-format=bin.
    for (bool eeprom : {false, true}) {
        std::string memory = eeprom ? "eeprom" : "flash";
        std::string format = given(eeprom ? o.eepromFormat : o.flashFormat, o.format);
        std::string offset = given(eeprom ? o.eepromOffset : o.flashOffset, o.offset);
        if (!format.empty()) a.push_back("--" + memory + "-format=" + format);
        if (!offset.empty()) a.push_back("--" + memory + "-offset=" + offset);
    }
    if (o.start) a.push_back("--start");
    a.push_back("--record-pause=" + std::to_string(o.recordPauseMs));
    // Pairs an option's prefix with the field that holds its text; empty ones are skipped below,
    // so the child takes them as not given.
    const std::pair<const char*, const std::string*> unique[] = {{"--serial=", &o.serial},
                                                                 {"--serial-list=", &o.serialList},
                                                                 {"--serial-at=", &o.serialAt},
                                                                 {"--serial-size=", &o.serialSize},
                                                                 {"--serial-format=", &o.serialFormat},
                                                                 {"--job-name=", &o.jobName},
                                                                 {"--job-checksum=", &o.jobChecksum},
                                                                 {"--job-flash-sha256=", &o.jobFlashSha256},
                                                                 {"--job-eeprom-sha256=", &o.jobEepromSha256}};
    for (const auto& word : unique)
        if (!word.second->empty()) a.push_back(word.first + *word.second);
    return a;
}

UniqueDataWords uniqueWords(const Options& o) {
    // Braces fill the fields by position, so the order here must follow that of UniqueDataWords.
    return UniqueDataWords{o.serial, o.serialList, o.serialAt, o.serialSize, o.serialFormat};
}

// The format and offset that apply to one file. parseAddress leaves choice.offset alone when the
// text is empty or no address, so its result is not looked at: no offset means the default, and
// checkOptions must have refused a bad one before.
FileChoice fileChoice(const Options& o, bool eeprom) {
    FileChoice choice;
    choice.format = formatOfWord(given(eeprom ? o.eepromFormat : o.flashFormat, o.format));
    parseAddress(given(eeprom ? o.eepromOffset : o.flashOffset, o.offset), &choice.offset);
    return choice;
}
