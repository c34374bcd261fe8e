/*
 * Builds the descriptions of the main, log and help windows as plain data and registers them under
 * kResourceFile. Each builder first lists a panel's controls with id, name, type, plain label and
 * starting values, then a look function adds what a self-laid-out view needs: places, access keys,
 * captions and hints. The two steps are joined by control id alone, so the list must be filled
 * before the look is applied. The configuration page is built the same way and travels inside the
 * main panel as its tab page.
 */
#include "ui/panel_resource.h"

#include "ui/panel_hints.h"
#include "ui/ventrik_gui_ids.h"

namespace {

// Given to the path fields, the pre-string and the longer unique data fields, so that what is
// typed fits the setting that stores it.
constexpr int kTextLimit = 1023;  // the text settings hold 1023 bytes
// A decimal address fits as well: the largest 32-bit one, 4294967295, has 10 characters, as
// 0xFFFFFFFF has. The unique data size and format fields borrow this limit.
constexpr int kOffsetLimit = 12;  // "0x" and eight hex digits, with room to spare

// How a control looks and where it sits in a view that lays panels out itself (the Win32
// window; the Qt window takes the same from its Designer files): its caption or label with
// its access key, its hint, and its place.
struct ControlLook {
    // Must equal the id of a control already in the panel's list; a look whose id matches nothing
    // is dropped without a message.
    int id;
    ControlPlace place;
    std::string label;  // the resource's label with its access key marked ("" keeps it)
    // Text shown with a control that has no label of its own to show, such as a field or a list.
    // It may carry the access key, as in "Serial &port:". Unlike the label, an empty caption
    // replaces the one the control had.
    std::string caption;
    std::string toolTip;
};

// Place in a fixed cell. Section, row and column count from 0, and the section is an index into
// the panel's `sections`. A span of 3 from column 1 covers columns 1 to 3, so the next free column
// in that row is 4.
ControlPlace grid(int section, int row, int column, int span = 1, bool fill = false) {
    ControlPlace place;
    place.section = section;
    place.row = row;
    place.column = column;
    place.columnSpan = span;
    place.fill = fill;
    return place;
}

// Place in a row whose controls follow each other instead of lining up in columns. kFlowColumn in
// the column field marks such a place, and `order` then gives the position within the row, from 0.
ControlPlace flow(int section, int row, int order, bool alignRight = false, bool fill = false) {
    ControlPlace place = grid(section, row, kFlowColumn);
    place.order = order;
    place.alignRight = alignRight;
    place.fill = fill;
    return place;
}

// Turns a place into one for text of `lines` lines. It also overwrites alignRight, so a
// right-aligned flow() place passed in here loses its alignment unless true is given again, as the
// main window's status note does.
ControlPlace note(ControlPlace place, int lines, bool alignRight = false) {
    place.lines = lines;
    place.alignRight = alignRight;
    return place;
}

// Marks the place that takes up the spare room when the window grows. It changes nothing else, so
// it can be wrapped around grid() or note().
ControlPlace growing(ControlPlace place) {
    place.grow = true;
    return place;
}

// Copies each look onto the control with the same id. Only the panel's own controls are searched,
// not those of its tab pages, and a control without a look, such as a timer, stays as it was
// listed. If an id came twice in `looks`, the later entry would win.
void applyLooks(PanelResource& panel, const std::vector<ControlLook>& looks) {
    for (const ControlLook& look : looks)
        for (ControlResource& control : panel.controls) {
            if (control.id != look.id) continue;
            // The whole place is replaced, so any single field of it, such as a width, has to be
            // set after this call or it is lost.
            control.place = look.place;
            // An empty label keeps the plain one from the control list: "then start" and "Repeat
            // for the next board" reach the window that way.
            if (!look.label.empty()) control.label = look.label;
            control.caption = look.caption;
            control.toolTip = look.toolTip;
        }
}

// Finds a control by id, or gives nullptr when the panel has none. The callers below use the
// result without a check, so the ids they ask for must stay in the control list. The pointer leads
// into panel.controls and is no longer valid once a control is added there.
ControlResource* controlOf(PanelResource& panel, int id) {
    for (ControlResource& control : panel.controls)
        if (control.id == id) return &control;
    return nullptr;
}

// Sets up a number field for a time in milliseconds. The starting value is not touched; it comes
// from the control list, and so must lie within `maximum`.
void numberOfMilliseconds(ControlResource* numeric, int maximum, int step) {
    numeric->maximum = maximum;
    numeric->step = step;
    numeric->suffix = "ms";
}

// Gives the configuration page its sections, places and hints, then the few properties that the
// look table has no column for. Expects page.controls to be filled already: applyLooks() would
// skip the missing controls, and controlOf() would return nullptr for them.
void lookOfConfigurationPage(PanelResource& page) {
    // One text for both format lists, flash and EEPROM, so a change here shows at both.
    const char* const kFormatHint =
        "How the file is read. Automatic tells Intel HEX, S-record and ELF by their content; raw bytes carry no "
        "mark, so a binary file is read only when Binary is chosen.";
    // Also shared by both offset fields. The forms it names are those that stringFlashOffset() and
    // stringEepromOffset() take.
    const char* const kOffsetHint =
        "Where the first byte of a binary file goes: decimal, or hex led by 0x. Usable when the format is Binary. "
        "Press Enter or leave the field to take it.";
    // Indexes into page.sections, so the names here and the titles in the next statement must keep
    // the same order. A section put in the middle of one list only would move the controls after
    // it under the wrong title.
    enum { kConnection, kPreString, kProgramming, kProduction };
    page.sections = {"Connection", "Pre-string", "Programming", "Production"};
    page.width = 720;  // the file fields show a path of some length
    // A captioned control in a grid leaves the column to its left free for the caption. In row 0
    // of Programming the flash file is in column 1, its format in 3, its offset in 5 and the
    // browse button in 6, which leaves 0, 2 and 4 for "Flash file:", "as" and "at". Notes that run
    // the full width of that section therefore start at column 0 and span 7, while the file facts
    // start under the field at column 1 and span 6.
    applyLooks(
        page,
        {
            {CTRL_SELECT_COM_PORT, grid(kConnection, 0, 1, 2, true), "", "Serial &port:", portListHint()},
            {CTRL_SELECT_BAUDRATE, grid(kConnection, 1, 1, 1, true), "", "&Baud rate:",
             "Speed of the serial line; the bootloader adapts to it when it sees the autobaud byte 'U'."},
            {CTRL_TOGGLE_NONSTANDARD, grid(kConnection, 1, 2), "&Non-standard baud rates", "",
             "Also offer 500000, 250000, 125000, 64000, 62500, 32000 and 16000 baud."},
            {CTRL_SELECT_RESET_LINE, grid(kConnection, 2, 1, 1, true), "", "Reset &via:",
             "For boards whose reset is wired to the adapter's DTR or RTS line: the line is pulsed right after "
             "the port opens, so the bootloader starts without a hand on the board."},
            {CTRL_USE_RS485, grid(kConnection, 2, 2), "RS&485 half duplex", "",
             "For a two-wire RS485 link: the tool pauses after sending so the target can answer."},
            {CTRL_BUTTON_CONNECT, grid(kConnection, 3, 0, 2, true), "&Connect to Bootloader", "",
             "Sends the autobaud byte until the bootloader answers (reset the target now). Press again to stop "
             "trying, or to disconnect."},
            {CTRL_LED_STATUS, grid(kConnection, 3, 2), "", "", "Connection and programming status"},
            {CTRL_STATUS_NOTE, note(grid(kConnection, 4, 0, 3, true), 2), "", "", ""},

            {CTRL_TOGGLE_SEND_PRESTRING, grid(kPreString, 0, 0, 4), "&Send pre-string before connecting", "",
             "Send these bytes to the target before the autobaud byte, for example a command that makes the "
             "running application jump to its bootloader."},
            {CTRL_STRING_PRESTRING, grid(kPreString, 1, 1, 1, true), "", "Pre-st&ring:",
             "The bytes to send: plain text in the ASCII view, pairs of hex digits (0d0a) in the hex view. Press "
             "Enter or leave the field to take it."},
            {CTRL_BUTTON_PRESTRING_ASCII, grid(kPreString, 1, 2), "&ASCII", "",
             "Show and type the pre-string as plain text"},
            {CTRL_BUTTON_PRESTRING_HEX, grid(kPreString, 1, 3), "&Hex", "",
             "Show and type the pre-string as hex digits, two per byte"},
            {CTRL_PRESTRING_WAIT_MS, grid(kPreString, 2, 1), "",
             "&Wait afterwards:", "Pause between the pre-string and the first autobaud byte"},
            {CTRL_PRESTRING_NOTE, note(grid(kPreString, 3, 1, 3, true), 2), "", "", ""},

            {CTRL_STRING_FLASH_HEXFILE, grid(kProgramming, 0, 1, 1, true), "", "&Flash file:",
             "Firmware file for the flash memory: Intel HEX (*.hex, *.a43), S-record (*.srec, *.s19, *.s28, "
             "*.s37, *.mot), ELF (*.elf) or binary (*.bin). Press Enter or leave the field to take a typed path."},
            {CTRL_SELECT_FLASH_FORMAT, grid(kProgramming, 0, 3), "", "as", kFormatHint},
            {CTRL_STRING_FLASH_OFFSET, grid(kProgramming, 0, 5), "", "at", kOffsetHint},
            {CTRL_BUTTON_SELECT_FLASH, grid(kProgramming, 0, 6), "Br&owse...", "", "Choose the flash file"},
            {CTRL_FLASH_FACTS, note(grid(kProgramming, 1, 1, 6, true), 2), "", "", ""},
            {CTRL_STRING_EEPROM_HEXFILE, grid(kProgramming, 2, 1, 1, true), "", "EEPROM f&ile:",
             "Firmware file for the EEPROM: Intel HEX (*.hex, *.eep), S-record, ELF or binary. Press Enter or "
             "leave the field to take a typed path."},
            {CTRL_SELECT_EEPROM_FORMAT, grid(kProgramming, 2, 3), "", "as", kFormatHint},
            {CTRL_STRING_EEPROM_OFFSET, grid(kProgramming, 2, 5), "", "at", kOffsetHint},
            {CTRL_BUTTON_SELECT_EEPROM, grid(kProgramming, 2, 6), "Brows&e...", "", "Choose the EEPROM file"},
            {CTRL_EEPROM_FACTS, note(grid(kProgramming, 3, 1, 6, true), 2), "", "", ""},
            {CTRL_BUTTON_PROGRAM_FLASH, flow(kProgramming, 4, 0), "Pro&gram Flash", "",
             "Write the flash file into the target"},
            {CTRL_BUTTON_PROGRAM_EEPROM, flow(kProgramming, 4, 1), "Program EEPRO&M", "",
             "Write the EEPROM file into the target"},
            {CTRL_BUTTON_READ_EEPROM, flow(kProgramming, 4, 2), "Read EEPROM", "",
             "Not available with this bootloader"},
            {CTRL_BUTTON_START_APPLICATION, flow(kProgramming, 4, 3, true), "S&tart Application", "",
             "Start the program in flash; this ends the connection"},
            {CTRL_BUTTON_PROGRAM_BOARD, flow(kProgramming, 5, 0), "Program boar&d", "",
             "One click per board: connect if not connected, program the flash file and the EEPROM file that "
             "are set, and start the application when \"then start\" is ticked. Stops at the first step that "
             "fails and names it."},
            {CTRL_TOGGLE_THEN_START, flow(kProgramming, 5, 1), "", "",
             "Start the application once the board is programmed; this ends the connection"},
            {CTRL_TOGGLE_REPEAT, flow(kProgramming, 5, 2), "", "",
             "A station on the chosen port: after each board, wait until it has gone (its port disappears, or "
             "its line stays silent and nothing answers), then wait for the next board and program it. Needs "
             "\"then start\". Stop ends it after the board in progress."},
            {CTRL_STRING_RECORDS_FILE, grid(kProgramming, 6, 1, 5, true), "", "&Keep records in:",
             "A station appends one line of JSON per board to this file, as ventrik --station --records "
             "does: what went into which board and how it ended. Empty: no records."},
            {CTRL_BUTTON_SELECT_RECORDS, grid(kProgramming, 6, 6), "Browse...", "", "Choose the records file"},
            {CTRL_BOARD_COUNTS, note(grid(kProgramming, 7, 0, 7, true), 2), "", "",
             "How the last board ended, and the boards of this station so far"},
            {CTRL_PROGRESS_BAR, grid(kProgramming, 8, 0, 7, true), "", "", "Upload progress"},
            {CTRL_UPLOAD_TIME, note(grid(kProgramming, 9, 0, 7, true), 1, true), "", "",
             "Time since the upload began, and the time it still needs at its pace so far"},

            {CTRL_BUTTON_OPEN_JOB, grid(kProduction, 0, 0), "Open &job...", "",
             "Open a job file that fixes the files, their checksums and the settings of a run (ventrik "
             "--make-job writes one; dropping it on the window opens it too). While it is open those settings "
             "cannot be changed; press again to close it."},
            {CTRL_JOB_NOTE, note(grid(kProduction, 0, 1, 5, true), 1), "", "", ""},
            {CTRL_STRING_UNIQUE_SERIAL, grid(kProduction, 1, 1, 1, true), "", "Serial number:",
             "Each board of \"Program board\" gets a value of its own: FIRST or FIRST:STEP (decimal, or hex led "
             "by 0x). The next value is kept in a counter file beside the records; a failed board's value goes "
             "to the next board. Empty: no unique data."},
            {CTRL_STRING_UNIQUE_LIST, grid(kProduction, 1, 3, 3, true), "", "or list:",
             "Instead of a counter: a file with one value a line (pairs of hex digits, or text), used in order."},
            {CTRL_STRING_UNIQUE_AT, grid(kProduction, 2, 1, 1, true), "", "at:",
             "Where the value goes: flash:ADDRESS or eeprom:ADDRESS (decimal, or hex led by 0x), at an address "
             "the file leaves empty."},
            {CTRL_STRING_UNIQUE_SIZE, grid(kProduction, 2, 3), "", "si&ze:",
             "Bytes for le, be and a list's bytes; characters for dec, hex and a list's text. Empty: 4 for a "
             "counter, the first value's size for a list."},
            {CTRL_STRING_UNIQUE_FORMAT, grid(kProduction, 2, 5), "", "format:",
             "A counter: le (default) or be, a binary integer; dec or hex, text of that many digits. A list: "
             "bytes (default) or text."},
            {CTRL_UNIQUE_NOTE, note(grid(kProduction, 3, 1, 5, true), 2), "", "", ""},
            {CTRL_RECORD_PAUSE_MS, grid(kProduction, 4, 1), "", "Record pause:",
             "The pause before each record line of an upload, 0 to 100 ms. A bootloader that answers XON before "
             "it can take the next line, or an RS485 line that needs the time to turn around, may lose a line "
             "when it is shorter than 8 ms."},
        });
    // The two toggles choose between two views of the same bytes. In the control list ASCII starts
    // at 1 and Hex at 0, so the pre-string starts out as plain text.
    for (int id : {CTRL_BUTTON_PRESTRING_ASCII, CTRL_BUTTON_PRESTRING_HEX}) controlOf(page, id)->pushLike = true;
    // Up to 600000 ms, which is ten minutes. One step from the starting value of 1000 gives 1100
    // or 900.
    numberOfMilliseconds(controlOf(page, CTRL_PRESTRING_WAIT_MS), 600000, 100);
    controlOf(page, CTRL_SELECT_COM_PORT)->placeholder = "choose a port";
    controlOf(page, CTRL_STRING_PRESTRING)->placeholder = "text or hex digits";
    controlOf(page, CTRL_STRING_FLASH_HEXFILE)->placeholder = "path of the flash image";
    controlOf(page, CTRL_STRING_EEPROM_HEXFILE)->placeholder = "path of the EEPROM image";
    // This placeholder and the "none" and "no list" below tell what leaving the field empty means,
    // in line with the hints in the table above.
    controlOf(page, CTRL_STRING_RECORDS_FILE)->placeholder = "no records";
    // The hint in the table names the same range, 0 to 100 ms, and warns below 8 ms, which is the
    // starting value in the control list. Change the three together.
    numberOfMilliseconds(controlOf(page, CTRL_RECORD_PAUSE_MS), 100, 1);
    controlOf(page, CTRL_STRING_UNIQUE_SERIAL)->placeholder = "none";
    controlOf(page, CTRL_STRING_UNIQUE_LIST)->placeholder = "no list";
    // Shows the expected form, memory name and address, by example. It is not set as the field's
    // value.
    controlOf(page, CTRL_STRING_UNIQUE_AT)->placeholder = "flash:0x7F00";
    // The widths here and below are part of the place, so these lines must stay after
    // applyLooks(), which would otherwise reset them.
    for (int id : {CTRL_STRING_UNIQUE_SIZE, CTRL_STRING_UNIQUE_FORMAT}) controlOf(page, id)->place.width = 60;
    controlOf(page, CTRL_BOARD_COUNTS)->largeType = true;  // read from where the boards are handled
    for (int id : {CTRL_STRING_FLASH_OFFSET, CTRL_STRING_EEPROM_OFFSET}) controlOf(page, id)->place.width = 80;
    for (int id : {CTRL_SELECT_FLASH_FORMAT, CTRL_SELECT_EEPROM_FORMAT}) controlOf(page, id)->place.width = 100;
}

// Lays out the main window in two untitled sections: the tabs, which take the spare room, and a
// row of buttons with the status line between them. The controls of the configuration page are not
// reached from here; they got their looks when that page was built.
void lookOfMainPanel(PanelResource& main) {
    enum { kPages, kButtons };
    main.sections = {"", ""};
    // Replaces the short title "ventrik" that mainPanel() gave.
    main.title = "ventrik - serial bootloader programmer";
    // Lets job and firmware files be dropped on the window; takeDroppedFiles() describes where
    // each one goes.
    main.acceptsFileDrops = true;
    // The tab page is shown inside this window, so both tables share one set of access keys. L, U
    // and X are used here and are not taken by the configuration page; a new key should be free in
    // both.
    applyLooks(main, {
                         {MAIN_TABS, growing(grid(kPages, 0, 0, 1, true)), "", "", ""},
                         {MAIN_BUTTON_HELP, flow(kButtons, 0, 0), "He&lp", "",
                          "How to program a target, and how ports are numbered"},
                         {MAIN_BUTTON_SHOW_LOG, flow(kButtons, 0, 1), "Comm&unication Log", "",
                          "Show what the tool and the bootloader said"},
                         {MAIN_STATUS_NOTE, note(flow(kButtons, 0, 2, true, true), 2, true), "", "", ""},
                         {MAIN_BUTTON_EXIT, flow(kButtons, 0, 3, true), "E&xit", "",
                          "Save the settings and quit; a connected target is started first"},
                     });
}

// Lays out the log window: the text takes the room gained by resizing, and the buttons stay in a
// row of their own below it. Expects LOG_TEXT to be in the control list, since it is looked up and
// changed at the end.
void lookOfLogPanel(PanelResource& log) {
    enum { kText, kButtons };
    log.sections = {"", ""};
    log.resizable = true;
    log.closeOnEscape = true;
    log.width = 560;
    log.height = 420;
    // This is a window of its own, so its access keys S, L and C may repeat those of the main
    // window.
    applyLooks(log, {
                        {LOG_TEXT, growing(note(grid(kText, 0, 0, 1, true), 10)), "", "", ""},
                        {LOG_BUTTON_SAVE, flow(kButtons, 0, 0, true), "&Save...", "",
                         "Write the log, with its times, to a text file"},
                        {LOG_BUTTON_CLEAR, flow(kButtons, 0, 1), "C&lear", "", "Empty the log"},
                        {LOG_BUTTON_CLOSE, flow(kButtons, 0, 2), "&Close", "", "Hide the log; its text stays"},
                    });
    // The pointer is used at once and no control is added in between, so it stays valid.
    ControlResource* text = controlOf(log, LOG_TEXT);
    text->monospace = true;
    text->placeholder = "Nothing logged yet";
}

// Lays out the help window, a single text that fills it and grows with it. The title set here
// replaces the plain "Help" from helpPanel().
void lookOfHelpPanel(PanelResource& help) {
    help.sections = {""};
    help.title = "ventrik Help";
    help.resizable = true;
    help.closeOnEscape = true;
    help.width = 520;
    help.height = 480;
    // The section is given as a plain 0, because the panel has just one.
    applyLooks(help, {{HELP_TEXT, growing(note(grid(0, 0, 0, 1, true), 20)), "", "", ""}});
}

// Builds the configuration page, complete with its looks. The callback name is empty, unlike those
// of the three windows, because the page is only used as a tab of the main panel.
PanelResource configurationPage() {
    PanelResource page{PANEL_CONFIG_PAGE, "configurationPage", "", "Configuration", {}};
    // The entries are filled by position: id, name, type, label, starting value. The run 0, "",
    // false, 0.0 in the text fields only serves to reach the length limit that follows it. Many
    // names are also those of functions in ui/panel_callbacks.h, such as buttonReadEeprom or
    // stringFlashOffset; as they are strings here, the compiler does not notice when the two drift
    // apart.
    page.controls = {
        {CTRL_SELECT_COM_PORT, "selectComPort", CTRL_RING, "Serial port"},
        {CTRL_SELECT_BAUDRATE, "selectInitialBaudrate", CTRL_RING, "Baud rate"},
        {CTRL_SELECT_RESET_LINE, "selectResetLine", CTRL_RING, "Reset via"},
        {CTRL_TOGGLE_SEND_PRESTRING, "toggleSendPreString", CTRL_TOGGLE, "Send pre-string before connecting"},
        {CTRL_USE_RS485, "useHalfDuplexRS485", CTRL_TOGGLE, "RS485 half duplex"},
        {CTRL_TOGGLE_NONSTANDARD, "toggleNonStandardBaudrates", CTRL_TOGGLE, "Non-standard baud rates"},
        {CTRL_STRING_FLASH_HEXFILE, "stringFlashHexfile", CTRL_STRING, "Flash hex file", 0, "", false, 0.0, kTextLimit},
        {CTRL_BUTTON_SELECT_FLASH, "buttonSelectFlashHexfile", CTRL_COMMAND_BUTTON, "Browse..."},
        {CTRL_STRING_PRESTRING, "stringPreString", CTRL_STRING, "Pre-string", 0, "", false, 0.0, kTextLimit},
        {CTRL_STRING_EEPROM_HEXFILE, "stringEepromHexfile", CTRL_STRING, "EEPROM hex file", 0, "", false, 0.0,
         kTextLimit},
        {CTRL_BUTTON_SELECT_EEPROM, "buttonSelectEepromHexfile", CTRL_COMMAND_BUTTON, "Browse..."},
        {CTRL_BUTTON_CONNECT, "buttonConnectBootloader", CTRL_COMMAND_BUTTON, "Connect to Bootloader"},
        {CTRL_BUTTON_PROGRAM_FLASH, "buttonProgramFlash", CTRL_COMMAND_BUTTON, "Program Flash"},
        {CTRL_BUTTON_READ_EEPROM, "buttonReadEeprom", CTRL_COMMAND_BUTTON, "Read EEPROM"},
        {CTRL_BUTTON_PROGRAM_EEPROM, "buttonProgramEeprom", CTRL_COMMAND_BUTTON, "Program EEPROM"},
        {CTRL_BUTTON_START_APPLICATION, "buttonStartApplication", CTRL_COMMAND_BUTTON, "Start Application"},
        {CTRL_LED_STATUS, "ledConnectBootloader", CTRL_LED, "Status"},
        {CTRL_PROGRESS_BAR, "progressBarUpload", CTRL_SLIDE, ""},
        {CTRL_BUTTON_PRESTRING_ASCII, "buttonPreStringAscii", CTRL_TOGGLE, "ASCII", 1},
        {CTRL_BUTTON_PRESTRING_HEX, "buttonPreStringHex", CTRL_TOGGLE, "Hex"},
        {CTRL_PRESTRING_WAIT_MS, "preStringWaitMilliseconds", CTRL_NUMERIC, "Wait (ms)", 1000},
        // The notes around the controls keep their room when empty, so nothing moves when they fill.
        {CTRL_PRESTRING_NOTE, "notePreString", CTRL_TEXT_MESSAGE, ""},
        {CTRL_STATUS_NOTE, "noteStatus", CTRL_TEXT_MESSAGE, ""},
        {CTRL_UPLOAD_TIME, "noteUploadTime", CTRL_TEXT_MESSAGE, ""},
        {CTRL_FLASH_FACTS, "noteFlashHexfile", CTRL_TEXT_MESSAGE, ""},
        {CTRL_EEPROM_FACTS, "noteEepromHexfile", CTRL_TEXT_MESSAGE, ""},
        {CTRL_SELECT_FLASH_FORMAT, "selectFlashFormat", CTRL_RING, "Flash file format"},
        {CTRL_STRING_FLASH_OFFSET, "stringFlashOffset", CTRL_STRING, "Flash file offset", 0, "", false, 0.0,
         kOffsetLimit},
        {CTRL_SELECT_EEPROM_FORMAT, "selectEepromFormat", CTRL_RING, "EEPROM file format"},
        {CTRL_STRING_EEPROM_OFFSET, "stringEepromOffset", CTRL_STRING, "EEPROM file offset", 0, "", false, 0.0,
         kOffsetLimit},
        {CTRL_BUTTON_PROGRAM_BOARD, "buttonProgramBoard", CTRL_COMMAND_BUTTON, "Program board"},
        {CTRL_TOGGLE_THEN_START, "toggleThenStart", CTRL_TOGGLE, "then start"},
        {CTRL_TOGGLE_REPEAT, "toggleRepeatForNextBoard", CTRL_TOGGLE, "Repeat for the next board"},
        {CTRL_BOARD_COUNTS, "noteBoardCounts", CTRL_TEXT_MESSAGE, ""},
        {CTRL_STRING_RECORDS_FILE, "stringRecordsFile", CTRL_STRING, "Records file", 0, "", false, 0.0, kTextLimit},
        {CTRL_BUTTON_SELECT_RECORDS, "buttonSelectRecordsFile", CTRL_COMMAND_BUTTON, "Browse..."},
        {CTRL_RECORD_PAUSE_MS, "recordPauseMilliseconds", CTRL_NUMERIC, "Record pause (ms)", 8},
        {CTRL_STRING_UNIQUE_SERIAL, "stringUniqueSerial", CTRL_STRING, "Serial number", 0, "", false, 0.0, kTextLimit},
        {CTRL_STRING_UNIQUE_LIST, "stringUniqueList", CTRL_STRING, "Unique data list", 0, "", false, 0.0, kTextLimit},
        {CTRL_STRING_UNIQUE_AT, "stringUniqueAt", CTRL_STRING, "Unique data at", 0, "", false, 0.0, kTextLimit},
        {CTRL_STRING_UNIQUE_SIZE, "stringUniqueSize", CTRL_STRING, "Unique data size", 0, "", false, 0.0, kOffsetLimit},
        {CTRL_STRING_UNIQUE_FORMAT, "stringUniqueFormat", CTRL_STRING, "Unique data format", 0, "", false, 0.0,
         kOffsetLimit},
        {CTRL_UNIQUE_NOTE, "noteUniqueData", CTRL_TEXT_MESSAGE, ""},
        {CTRL_BUTTON_OPEN_JOB, "buttonOpenJob", CTRL_COMMAND_BUTTON, "Open job..."},
        {CTRL_JOB_NOTE, "noteJob", CTRL_TEXT_MESSAGE, ""},
    };
    // Has to come after the list above, because looks are only applied to controls that are
    // already there.
    lookOfConfigurationPage(page);
    return page;
}

// Builds the main window with its timers and the configuration page as its one tab.
PanelResource mainPanel() {
    PanelResource main{PANEL_MAIN, "mainPanel", "panelCB", "ventrik", {}};
    main.controls = {
        {MAIN_TABS, "tabs", CTRL_TAB, ""},
        {MAIN_BUTTON_EXIT, "buttonExit", CTRL_COMMAND_BUTTON, "Exit"},
        {MAIN_BUTTON_SHOW_LOG, "buttonShowCommunicationLog", CTRL_COMMAND_BUTTON, "Communication Log"},
        {MAIN_BUTTON_HELP, "buttonHelp", CTRL_COMMAND_BUTTON, "Help"},
        {MAIN_STATUS_NOTE, "noteStatusLine", CTRL_TEXT_MESSAGE, ""},
    };
    // Timers are listed as controls but are never seen, so lookOfMainPanel() gives them no place.
    ControlResource timer{MAIN_TIMER_2SECS, "timer2secs", CTRL_TIMER, ""};
    // In seconds, as the id says. Both versions of portListHint() speak of a refresh every 2
    // seconds, so keep their texts in step with this value.
    timer.interval = 2.0;
    main.controls.push_back(timer);
    ControlResource statusTimer{MAIN_TIMER_STATUS, "timerStatusDisplay", CTRL_TIMER, ""};
    // Four times a second, a separate timer so that the status display need not wait for the
    // slower one.
    statusTimer.interval = 0.25;
    main.controls.push_back(statusTimer);
    // Names the control in the list above that holds the pages; it must be the id of the CTRL_TAB
    // entry.
    main.tabControlId = MAIN_TABS;
    // The page arrives finished, with its looks applied, and nothing below changes it.
    main.tabPages = {configurationPage()};
    lookOfMainPanel(main);
    return main;
}

// Builds the log window. Its title stays the one given here, as lookOfLogPanel() sets none.
PanelResource logPanel() {
    PanelResource log{PANEL_LOG, "logPanel", "panelLogCB", "Communication Log", {}};
    // The order of this list does not decide the order on screen: Save comes last here, yet its
    // look puts it first in the button row.
    log.controls = {
        {LOG_TEXT, "textCommunicationLog", CTRL_TEXT_BOX, ""},
        {LOG_BUTTON_CLEAR, "buttonClearCommunicationLog", CTRL_COMMAND_BUTTON, "Clear"},
        {LOG_BUTTON_CLOSE, "buttonCloseCommunicationLog", CTRL_COMMAND_BUTTON, "Close"},
        {LOG_BUTTON_SAVE, "buttonSaveCommunicationLog", CTRL_COMMAND_BUTTON, "Save..."},
    };
    lookOfLogPanel(log);
    return log;
}

// Builds the help window. Its text control starts without any text, so the words have to be put in
// from elsewhere.
PanelResource helpPanel() {
    PanelResource help{PANEL_HELP, "helpPanel", "panelHelpCB", "Help", {}};
    help.controls = {{HELP_TEXT, "textHelp", CTRL_TEXT_MESSAGE, ""}};
    lookOfHelpPanel(help);
    return help;
}

}  // namespace

// Built afresh on each call, so a caller may change its copy without touching what was registered.
// The configuration page is not an entry of its own; it is found in the tabPages of the first one.
std::vector<PanelResource> ventrikPanelResources() { return {mainPanel(), logPanel(), helpPanel()}; }

// Code that loads a panel has to name the same kResourceFile and one of the ids PANEL_MAIN,
// PANEL_LOG or PANEL_HELP, so call this before the first panel is loaded.
void registerVentrikPanelResources() { RegisterPanelResources(kResourceFile, ventrikPanelResources()); }
