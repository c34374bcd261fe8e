#include "ui/panel_resource.h"

#include "ui/ventrik_gui_ids.h"

namespace {

constexpr int kTextLimit = 1023;  // the text settings hold 1023 bytes
constexpr int kOffsetLimit = 12;  // "0x" and eight hex digits, with room to spare

PanelResource configurationPage() {
    PanelResource page{PANEL_CONFIG_PAGE, "configurationPage", "", "Configuration", {}};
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
    };
    return page;
}

PanelResource mainPanel() {
    PanelResource main{PANEL_MAIN, "mainPanel", "panelCB", "ventrik", {}};
    main.controls = {
        {MAIN_TABS, "tabs", CTRL_TAB, ""},
        {MAIN_BUTTON_EXIT, "buttonExit", CTRL_COMMAND_BUTTON, "Exit"},
        {MAIN_BUTTON_SHOW_LOG, "buttonShowCommunicationLog", CTRL_COMMAND_BUTTON, "Communication Log"},
        {MAIN_BUTTON_HELP, "buttonHelp", CTRL_COMMAND_BUTTON, "Help"},
        {MAIN_STATUS_NOTE, "noteStatusLine", CTRL_TEXT_MESSAGE, ""},
    };
    ControlResource timer{MAIN_TIMER_2SECS, "timer2secs", CTRL_TIMER, ""};
    timer.interval = 2.0;
    main.controls.push_back(timer);
    ControlResource statusTimer{MAIN_TIMER_STATUS, "timerStatusDisplay", CTRL_TIMER, ""};
    statusTimer.interval = 0.25;
    main.controls.push_back(statusTimer);
    main.tabControlId = MAIN_TABS;
    main.tabPages = {configurationPage()};
    return main;
}

PanelResource logPanel() {
    PanelResource log{PANEL_LOG, "logPanel", "panelLogCB", "Communication Log", {}};
    log.controls = {
        {LOG_TEXT, "textCommunicationLog", CTRL_TEXT_BOX, ""},
        {LOG_BUTTON_CLEAR, "buttonClearCommunicationLog", CTRL_COMMAND_BUTTON, "Clear"},
        {LOG_BUTTON_CLOSE, "buttonCloseCommunicationLog", CTRL_COMMAND_BUTTON, "Close"},
        {LOG_BUTTON_SAVE, "buttonSaveCommunicationLog", CTRL_COMMAND_BUTTON, "Save..."},
    };
    return log;
}

PanelResource helpPanel() {
    PanelResource help{PANEL_HELP, "helpPanel", "panelHelpCB", "Help", {}};
    help.controls = {{HELP_TEXT, "textHelp", CTRL_TEXT_MESSAGE, ""}};
    return help;
}

}  // namespace

std::vector<PanelResource> ventrikPanelResources() { return {mainPanel(), logPanel(), helpPanel()}; }

void registerVentrikPanelResources() { RegisterPanelResources(kResourceFile, ventrikPanelResources()); }
