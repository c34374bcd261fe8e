/*
 * Connects the unique data fields and the record pause to the settings, and gives each board of a
 * run its own value. A confirmed word is stored first and the note is then worked out from the
 * stored words. For a run, prepare turns the words into a scheme and opens its counter; then,
 * board by board, begin reserves and places a value, planFile and demandPlacedImage pass the
 * changed image on, and end settles the reservation. Every begin that holds a value needs its end
 * before the next begin.
 */
#include "ui/board_data.h"

#include "image/unique_placement.h"
#include "link/upload.h"
#include "platform/toolkit/toolkit.h"
#include "settings/settings.h"
#include "ui/app_state.h"
#include "ui/ventrik_gui_ids.h"

// The settings and the upload each have their own default pause; the build stops if one is changed
// without the other.
static_assert(kDefaultRecordPauseMilliseconds == kDefaultRecordPauseMs, "one default pause");

namespace {

constexpr int kNoteRed = 0xC00000;

struct WordField {
    int control;
    char* setting;
};

// Read in both directions: takeWord finds the buffer for a control, showBoardData fills the
// control from the buffer. A word missing here would be neither stored nor shown.
const WordField kWordFields[] = {
    {CTRL_STRING_UNIQUE_SERIAL, uniqueSerial}, {CTRL_STRING_UNIQUE_LIST, uniqueList},
    {CTRL_STRING_UNIQUE_AT, uniqueAt},         {CTRL_STRING_UNIQUE_SIZE, uniqueSize},
    {CTRL_STRING_UNIQUE_FORMAT, uniqueFormat},
};

// The colour is set on every call, so the red of an earlier fault does not stay on a later note.
void showNote(const std::string& text, int color) {
    SetCtrlVal(tabPanelHandle, CTRL_UNIQUE_NOTE, text.c_str());
    SetCtrlAttribute(tabPanelHandle, CTRL_UNIQUE_NOTE, ATTR_TEXT_COLOR, color);
}

// What the words give, without reading the list: the first values of a counter, or why
// they cannot be used.
void showWordsNote() {
    UniqueDataWords words = uniqueDataWordsOfSettings();
    if (!words.given()) return showNote("", -1);
    // Checked before the list case returns, so words that do not go together are reported for a
    // list too.
    Result<void, UniqueDataProblem> checked = checkUniqueDataWords(words);
    if (!checked) return showNote(checked.sentence(), kNoteRed);
    if (!words.list.empty()) return showNote("Each board gets the next value of the list.", -1);
    Result<UniqueDataScheme, UniqueDataProblem> scheme = parseUniqueDataScheme(words, kUploadAddressLimit);
    if (!scheme) return showNote(scheme.sentence(), kNoteRed);
    // Place 0 is the start of the scheme, not the next free place: the counter file is not
    // consulted here, so after earlier runs the next board may get a later value.
    Result<UniqueValue, UniqueDataProblem> first = scheme->valueAt(0);
    if (!first) return showNote(first.sentence(), kNoteRed);
    showNote("The first board gets: " + scheme->logLine(first.value()) + ".", -1);
}

int takeWord(int panel, int control, int event) {
    if (event != EVENT_COMMIT) return 0;
    std::string text;
    GetCtrlValString(panel, control, &text);
    for (const WordField& field : kWordFields)
        if (field.control == control) storeTextSetting(field.setting, text.c_str());
    // Must follow the store, because the note reads the settings and not `text`.
    showWordsNote();
    return 0;
}

// A database target has no file to lie beside, so "sqlite:boards.db" falls through to the settings
// file, just as an empty path does. An empty result means there is no place for a counter, which
// prepare reports.
std::string counterPath(const std::string& recordsPath) {
    if (!recordsPath.empty() && !recordsInDatabase(recordsPath)) return counterPathBeside(recordsPath);
    std::string settings = settingsFilePath();
    return settings.empty() ? std::string() : counterPathBeside(settings);
}

}  // namespace

UniqueDataWords uniqueDataWordsOfSettings(void) {
    StoredSettings s = windowSettings();
    // Filled by position, so the order must match the members of UniqueDataWords.
    return UniqueDataWords{s.uniqueSerial, s.uniqueList, s.uniqueAt, s.uniqueSize, s.uniqueFormat};
}

int recordPauseMilliseconds(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int value = recordPauseMs;
    GetCtrlVal(panel, control, &value);
    // A value out of range is ignored, not clamped: with a limit of 100, entering 150 leaves the
    // earlier pause in force.
    if (value >= 0 && value <= kLongestRecordPauseMilliseconds) recordPauseMs = value;
    return 0;
}

// The word is chosen by `control`, not by which of these five callbacks ran.
int stringUniqueSerial(int panel, int control, int event, void*, int, int) { return takeWord(panel, control, event); }
int stringUniqueList(int panel, int control, int event, void*, int, int) { return takeWord(panel, control, event); }
int stringUniqueAt(int panel, int control, int event, void*, int, int) { return takeWord(panel, control, event); }
int stringUniqueSize(int panel, int control, int event, void*, int, int) { return takeWord(panel, control, event); }
int stringUniqueFormat(int panel, int control, int event, void*, int, int) { return takeWord(panel, control, event); }

// Needs tabPanelHandle to be set already.
void showBoardData(void) {
    for (const WordField& field : kWordFields)
        SetCtrlVal(tabPanelHandle, field.control, loadTextSetting(field.setting).c_str());
    SetCtrlVal(tabPanelHandle, CTRL_RECORD_PAUSE_MS, recordPauseMs);
    showWordsNote();
}

// The counter is opened last, so words that give no scheme or a missing firmware file end the
// attempt before any counter file is touched.
Result<std::unique_ptr<BoardUniqueData>, BoardDataProblem> BoardUniqueData::prepare(const UniqueDataWords& words,
                                                                                    const SessionConfig& files,
                                                                                    const std::string& recordsPath) {
    Result<UniqueDataScheme, UniqueDataProblem> scheme = parseUniqueDataScheme(words, kUploadAddressLimit);
    if (!scheme) return failure(BoardDataProblem::Words, scheme.sentence());
    bool flash = scheme->memory() == "flash";
    if ((flash ? files.flashPath : files.eepromPath).empty())
        return failure(BoardDataProblem::NoFile, std::string("The unique data goes into the ") +
                                                     (flash ? "flash" : "EEPROM") + ", but no " +
                                                     (flash ? "flash" : "EEPROM") + " file is set.");
    std::string path = counterPath(recordsPath);
    if (path.empty()) return failure(BoardDataProblem::Counter, "There is no folder for the counter file.");
    Result<CounterFile, CounterFileProblem> counter = CounterFile::open(path, scheme->sequence(), scheme->placeCount());
    if (!counter) return failure(BoardDataProblem::Counter, counter.sentence());
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<BoardUniqueData>(new BoardUniqueData(std::move(scheme).value(), std::move(counter).value()));
}

// rfind with position 0 compares only at the start, which makes it a prefix test:
// "sqlite:boards.db" is a database, "boards.sqlite" a file. Case matters.
bool recordsInDatabase(const std::string& target) {
    return target.rfind("sqlite:", 0) == 0 || target.rfind("postgresql:", 0) == 0;
}

// Port 3 gives "window COM3". Reservations are kept under this name, so recover finds an earlier
// run's value only if the text is formed the same way each time.
std::string windowStationName(int port) { return "window COM" + std::to_string(port); }

void BoardUniqueData::recover(const std::string& station) { (void)counter_.recover(station); }

// True does not prove that a value is held: a file that failed to load also gives true, and
// record() is then empty.
bool BoardUniqueData::begin(const SessionConfig& files, const std::string& station, Reporter& log, std::string* cause) {
    // Cleared first, so a begin that fails leaves nothing of the previous board for record or end.
    // A reservation not yet settled would be forgotten here without being given back.
    held_.reset();
    value_.reset();
    // Loaded anew for each board, because the placement changes the image in memory and the
    // previous board's value would otherwise still be in it.
    load_ = loadRunFirmware(files, target());
    if (!load_.loaded()) return true;  // the run tells the file's fault, with nothing sent
    fileSha256_ = sentBytesSha256(*load_.image);
    // Reserved only after the file has loaded, so an unreadable file takes no value from the
    // counter.
    Result<Reservation, UniqueValueProblem> reserved = counter_.reserve(station);
    if (!reserved) {
        exhausted_ = reserved.code() == UniqueValueProblem::Exhausted;
        *cause = reserved.sentence();
        return false;
    }
    Result<UniqueValue, UniqueDataProblem> value = scheme_.valueAt(reserved->place);
    // A value that could not be formed is turned into a placement failure with its own sentence,
    // so the one check below gives the place back in both cases.
    Result<Placement, PlacementProblem> placed =
        value ? placeUniqueBytes(load_.image.get(), scheme_.address(), value->bytes, scheme_.memory(),
                                 kUploadAddressLimit)
              : Result<Placement, PlacementProblem>(failure(PlacementProblem::OutOfReach, value.sentence()));
    // Until held_ is set, end knows nothing of this reservation, so it has to be given back here.
    if (!placed) {
        (void)counter_.giveBack(reserved.value());
        *cause = placed.sentence();
        return false;
    }
    held_ = reserved.value();
    value_ = value.value();
    // From here on end has a reservation to settle.
    settled_ = false;
    placedSha256_ = sentBytesSha256(*load_.image);
    log.appendLine(scheme_.logLine(*value_));
    return true;
}

// The plan gets a pointer to load_, so this object must outlive the plan's use, and the next begin
// changes what the pointer shows.
void BoardUniqueData::planFile(BoardPlan* plan) const { (target() == 1 ? plan->flashFile : plan->eepromFile) = &load_; }

void BoardUniqueData::demandPlacedImage(Session& board) const {
    if (!board.stationFiles() || !value_ || settled_) return;
    StationFiles files = *board.stationFiles();
    std::string& expected = target() == 1 ? files.flashSha256 : files.eepromSha256;
    // Suppose the station checked image A and the value turns it into B. If the file read for this
    // board is A, the demand becomes B; if it is some other image C, the demand stays A and the
    // session refuses it.
    if (expected.empty() || expected != fileSha256_) return;
    expected = placedSha256_;
    board.demandStationFiles(files);
}

// Still available after end, since held_ and value_ stay until the next begin.
std::optional<UniqueDataRecord> BoardUniqueData::record() const {
    if (!held_ || !value_) return std::nullopt;
    return scheme_.record(*value_, *held_);
}

bool BoardUniqueData::end(bool passed, std::string* cause) {
    if (!held_ || settled_) return true;
    // Set before the counter is written, so a second call does nothing and returns true, even if
    // this write fails.
    settled_ = true;
    // If place 4 is held, a pass marks it used and the next board moves on; a failure gives it
    // back for the next board to take.
    Result<void, UniqueValueProblem> kept = passed ? counter_.markUsed(*held_) : counter_.giveBack(*held_);
    if (kept) return true;
    *cause = kept.sentence();
    return false;
}
