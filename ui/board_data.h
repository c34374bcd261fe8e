// What "Program board" gives each board beyond its files: a value of its own (a serial
// number, or the next line of a list) placed into the memory's image before the upload,
// and the pause before each record line of every upload of the window. The fields take
// the same words as the command line's --serial, --serial-list, --serial-at, --serial-size,
// --serial-format and --record-pause.
//
// A board's value is reserved in a counter file before the board is touched, used for
// good only when the board passed, and given back otherwise, so the next board gets it:
// the counter lies beside the records file (boards.jsonl -> boards.counter), or beside the
// settings file (ventrik_gui.counter) when the window keeps no records.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "link/board_sequence.h"
#include "link/firmware_load.h"
#include "records/counter_file.h"
#include "records/port_record.h"
#include "records/unique_data.h"

int recordPauseMilliseconds(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// Each of the five words, confirmed: the note under them says what they give or why not.
int stringUniqueSerial(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int stringUniqueList(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int stringUniqueAt(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int stringUniqueSize(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int stringUniqueFormat(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// The five words and the record pause as the settings hold them, at start-up.
void showBoardData(void);

// True when a records target names a database (sqlite:PATH, postgresql:...), not a file.
bool recordsInDatabase(const std::string& target);

// The name of the window's station on `port`, in the counter and in a database's records:
// what it gives back when it starts again.
std::string windowStationName(int port);

// The words of the settings, as the command line would take them.
UniqueDataWords uniqueDataWordsOfSettings(void);

enum class BoardDataProblem {
    Words,    // the words give no scheme (their sentence says why)
    NoFile,   // the memory the value goes into has no file set
    Counter,  // the counter file cannot be made, read or written, or counts another scheme
};

// The unique data of one board run (a single board or a station): made on the GUI thread
// when the run is scheduled, used on the worker board by board.
class BoardUniqueData {
public:
    // The scheme of the settings and its counter; a sentence that says why there is none
    // when the words cannot be used, or the memory they name has no file in `files`.
    static Result<std::unique_ptr<BoardUniqueData>, BoardDataProblem> prepare(const UniqueDataWords& words,
                                                                              const SessionConfig& files,
                                                                              const std::string& recordsPath);

    // Gives back what an earlier run of `station` still held (a window that was killed).
    void recover(const std::string& station);

    // Loads the memory's file for one board, reserves its value, places it into the image
    // and logs "Serial number ... at ...". A file that does not load is left for the run
    // to tell; false with `cause` when no value could be given or placed (nothing is sent
    // then, and no value is held).
    bool begin(const SessionConfig& files, const std::string& station, Reporter& log, std::string* cause);
    // The file the run sends, with the value in it; plan.flashFile or plan.eepromFile.
    void planFile(BoardPlan* plan) const;
    // The board's record of its value, once begun.
    std::optional<UniqueDataRecord> record() const;
    // The board's end: its value used for good when it passed, given back otherwise. False
    // with `cause` when the counter could not be written.
    bool end(bool passed, std::string* cause);
    // A station's session takes only the image its station checked: `board`'s demand for
    // the value's memory becomes the image with the value in it, when the file read for
    // this board is the one checked (otherwise the session refuses it, as it would).
    void demandPlacedImage(Session& board) const;
    // A board that cannot be begun for want of values ends every board after it too.
    bool exhausted() const { return exhausted_; }
    // The step whose file carries the value: where a board that got none failed.
    BoardStep step() const { return target() == 1 ? BoardStep::ProgramFlash : BoardStep::ProgramEeprom; }

private:
    BoardUniqueData(UniqueDataScheme scheme, CounterFile counter)
        : scheme_(std::move(scheme)), counter_(std::move(counter)) {}

    int target() const { return scheme_.memory() == "flash" ? 1 : 2; }

    UniqueDataScheme scheme_;
    CounterFile counter_;
    FirmwareLoad load_;
    std::optional<Reservation> held_;
    std::optional<UniqueValue> value_;
    bool settled_ = true;       // the value held was used or given back
    std::string fileSha256_;    // of the image as the file gave it
    std::string placedSha256_;  // and with the value in it
    bool exhausted_ = false;
};
