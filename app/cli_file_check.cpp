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

Outcome checkFile(const SessionConfig& c, int target, HexImage* image, CliReporter& r) {
    LoadedFile f = loadFirmwareFile(c, target, image);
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

Outcome checkFilesBeforeOpening(const SessionConfig& c, CliReporter& r) {
    if (c.flashPath.empty() && c.eepromPath.empty()) return Outcome::Connected;
    ImageOwner image(createHexImage());
    if (!image) {
        r.appendText(outcomeInfo(Outcome::MemoryError).logText);
        return told(r, Outcome::MemoryError);
    }
    for (int target : {1, 2}) {
        if ((target == 2 ? c.eepromPath : c.flashPath).empty()) continue;
        Outcome checked = checkFile(c, target, image.get(), r);
        if (checked != Outcome::Connected) return checked;
    }
    return Outcome::Connected;
}
