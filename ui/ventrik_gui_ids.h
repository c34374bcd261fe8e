// Panels of the resource file and the identifiers of the controls the program addresses.
#pragma once

constexpr const char* kResourceFile = "ventrik_gui.uir";

// Panel resource numbers.
enum { PANEL_HELP = 1, PANEL_LOG = 2, PANEL_MAIN = 3, PANEL_CONFIG_PAGE = 4 };

// Main panel.
enum {
    MAIN_TABS = 6,  // page 0 holds every working control
    MAIN_BUTTON_EXIT = 30,
    MAIN_BUTTON_SHOW_LOG = 31,
    MAIN_BUTTON_HELP = 32,
    MAIN_TIMER_2SECS = 33,
    MAIN_TIMER_STATUS = 34,  // keeps the status area up to date (countdown, causes, upload time)
    MAIN_STATUS_NOTE = 35    // the window's status line: why a request did nothing
};

// Configuration page (page 0 of MAIN_TABS).
enum {
    CTRL_SELECT_COM_PORT = 2,
    CTRL_SELECT_BAUDRATE = 3,
    CTRL_TOGGLE_SEND_PRESTRING = 4,
    CTRL_USE_RS485 = 5,
    CTRL_TOGGLE_NONSTANDARD = 6,
    CTRL_STRING_FLASH_HEXFILE = 8,
    CTRL_BUTTON_SELECT_FLASH = 9,
    CTRL_STRING_PRESTRING = 10,
    CTRL_STRING_EEPROM_HEXFILE = 11,
    CTRL_BUTTON_SELECT_EEPROM = 12,
    CTRL_BUTTON_CONNECT = 13,
    CTRL_BUTTON_PROGRAM_FLASH = 14,
    CTRL_BUTTON_READ_EEPROM = 15,
    CTRL_BUTTON_PROGRAM_EEPROM = 16,
    CTRL_BUTTON_START_APPLICATION = 17,
    CTRL_LED_STATUS = 18,
    CTRL_PROGRESS_BAR = 19,
    CTRL_BUTTON_PRESTRING_ASCII = 20,
    CTRL_BUTTON_PRESTRING_HEX = 21,
    CTRL_PRESTRING_WAIT_MS = 22,
    CTRL_PRESTRING_NOTE = 23,        // under the pre-string: what of the typed text cannot be taken as it is
    CTRL_STATUS_NOTE = 24,           // beside the LED: the connect countdown, or the cause of a failure
    CTRL_UPLOAD_TIME = 25,           // beside the progress bar: elapsed time and time left
    CTRL_FLASH_FACTS = 26,           // under the flash file: size, range, lines and time, or why it will not load
    CTRL_EEPROM_FACTS = 27,          // the same for the EEPROM file
    CTRL_SELECT_RESET_LINE = 28,     // the modem line that resets the target before connecting
    CTRL_SELECT_FLASH_FORMAT = 29,   // how the flash file is read: by its content, or a format chosen
    CTRL_STRING_FLASH_OFFSET = 30,   // where a binary flash file's first byte goes
    CTRL_SELECT_EEPROM_FORMAT = 31,  // the same for the EEPROM file
    CTRL_STRING_EEPROM_OFFSET = 32,
    CTRL_BUTTON_PROGRAM_BOARD = 33,  // connect, program both files, start: one click per board
    CTRL_TOGGLE_THEN_START = 34,     // "Program board" starts the application at its end
    CTRL_TOGGLE_REPEAT = 35,         // "Program board" takes one board after another
    CTRL_BOARD_COUNTS = 36,          // the boards so far: passed, failed, per hour, and the last one
    CTRL_STRING_RECORDS_FILE = 37,   // where the station appends each board's record
    CTRL_BUTTON_SELECT_RECORDS = 38,
    CTRL_RECORD_PAUSE_MS = 39,       // the pause before each record line of an upload
    CTRL_STRING_UNIQUE_SERIAL = 40,  // each board's serial number: FIRST[:STEP]
    CTRL_STRING_UNIQUE_LIST = 41,    // or a file of values, one a line
    CTRL_STRING_UNIQUE_AT = 42,      // where the value goes: flash:ADDRESS or eeprom:ADDRESS
    CTRL_STRING_UNIQUE_SIZE = 43,    // its bytes or characters
    CTRL_STRING_UNIQUE_FORMAT = 44,  // le, be, dec, hex; bytes or text for a list
    CTRL_UNIQUE_NOTE = 45,           // what the unique data settings give, or why they cannot be used
    CTRL_BUTTON_OPEN_JOB = 46,       // opens a job file, or closes the open job
    CTRL_JOB_NOTE = 47               // the open job's name and file
};

// Log panel.
enum { LOG_TEXT = 2, LOG_BUTTON_CLEAR = 3, LOG_BUTTON_CLOSE = 4, LOG_BUTTON_SAVE = 5 };

// Help panel.
enum { HELP_TEXT = 2 };
