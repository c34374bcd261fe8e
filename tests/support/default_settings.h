// The settings file after a first run in which nothing was changed, byte for byte.
#pragma once

inline constexpr char kDefaultSettingsFile[] =
    "[basic_configuration]\r\n"
    "flagLockElements = 0\r\n"
    "flagNonStandardBaudrates = 0\r\n"
    "flagPreStringIsAscii = 1\r\n"
    "flagPreStringIsHex = 0\r\n"
    "flagRS485 = 0\r\n"
    "flagSendPreString = 0\r\n"
    "milliseconds = 1000\r\n"
    "pathToEepromHexfile = \"\"\r\n"
    "pathToFlashHexfile = \"\"\r\n"
    "preString = \"\"\r\n"
    "selectedBaudrate = 19200\r\n"
    "selectedComPort = 0\r\n"
    "\r\n";
