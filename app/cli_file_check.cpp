/*
 * Tells whether a run's loaded files can be used and, where they cannot, produces the log and LED
 * status of that failure. checkFilesBeforeOpening takes flash, then EEPROM, through checkFile and
 * stops at the first failure; the board's value is placed last. Connected stands for a usable file
 * here, though no port is open yet.
 */
#include "app/cli_file_check.h"

#include "link/firmware_load.h"

namespace {

Outcome told(CliReporter& r, Outcome outcome) {
    const OutcomeInfo& info = outcomeInfo(outcome);
    r.ledColor(info.ledColor);
    r.ledLabel(info.ledLabel);
    r.ledSwitch(info.ledOn);
    return outcome;
}

Outcome checkFile(int target, const FirmwareLoad& load, CliReporter& r) {
    // A missing image is told as MemoryError before f.result is looked at, and without a stage.
    if (!load.image) {
        r.appendText(outcomeInfo(Outcome::MemoryError).logText);
        return told(r, Outcome::MemoryError);
    }
    const LoadedFile& f = load.file;
    if (f.result == kHexLoadLoaded) return Outcome::Connected;
    r.stage(target == 2 ? "eeprom" : "flash");
    FileFailure failure = explainFileFailure(f);
    logLoading(r, f);
    for (const std::string& line : failure.linesBefore) r.appendText(line + "\r\n");
    if (failure.readingBegan) r.appendText(parsingLine(f) + "\r\n");
    if (!failure.sentenceLogged) r.appendText(failure.sentence + "\r\n");
    return told(r, failure.outcome);
}

}  // namespace

Outcome checkFilesBeforeOpening(const SessionConfig& c, BoardFiles& files, const std::optional<BoardValue>& value,
                                CliReporter& r) {
    for (int target : {1, 2}) {
        if ((target == 2 ? c.eepromPath : c.flashPath).empty()) continue;
        Outcome checked = checkFile(target, target == 2 ? files.eeprom : files.flash, r);
        if (checked != Outcome::Connected) return checked;
    }
    if (!value) return Outcome::Connected;
    // An empty answer means the value was placed; other text is the sentence to log.
    std::string refused = placeBoardValue(files, *value);
    if (refused.empty()) return Outcome::Connected;
    r.stage(value->scheme.memory().c_str());
    r.appendText(refused + "\r\n");
    return told(r, Outcome::FileError);
}
