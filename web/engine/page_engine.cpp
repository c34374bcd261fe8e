// The engine's entry points for the page's script: the choices on the page are handed
// over before each task, and each task is one call of the dialogue's public functions.
// The module can have only one call suspended at a time, so the page runs one task at a
// time; while a task runs the page only writes the two flags whose addresses it took at
// start-up (a connect attempt's stop request, and the stop of a run or a start).
#include <emscripten.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "link/bootloader.h"
#include "platform/runtime.h"
#include "settings/app_state.h"
#include "web/engine/file_facts.h"
#include "web/engine/page_reporter.h"

namespace {

SessionConfig config;
std::atomic<int> stopRequest{0};
PageReporter reporter;
// Where each memory's file lies in the module's file system: the task works in that
// folder, so the log names the file as the user knows it.
std::string flashFolder = "/";
std::string eepromFolder = "/";
std::string returnedText;  // what the last call that returns text returned

ResetLine resetLineOf(int value) { return value == 1 ? ResetLine::Dtr : value == 2 ? ResetLine::Rts : ResetLine::None; }

const char* returned(std::string text) {
    returnedText = std::move(text);
    return returnedText.c_str();
}

void beginTask() { stopRequest = 0; }

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int ventrikSetUp() {
    resetApplicationState();
    config = SessionConfig{};
    config.abortRequest = &stopRequest;
    return 0;
}

// Writing 2 here asks a running connect attempt to stop, as the connect button does.
EMSCRIPTEN_KEEPALIVE intptr_t ventrikConnectStateAddress() { return reinterpret_cast<intptr_t>(&connectState); }

// Writing 1 here stops a programming run or a start: nothing more is sent.
EMSCRIPTEN_KEEPALIVE intptr_t ventrikStopRequestAddress() { return reinterpret_cast<intptr_t>(&stopRequest); }

EMSCRIPTEN_KEEPALIVE void ventrikConfigureLine(int port, int baudrate, int rs485, int resetLine, int resetMilliseconds,
                                               int sendPreString, int waitMilliseconds) {
    config.port = port;
    config.baudrate = baudrate;
    config.rs485 = rs485;
    config.resetLine = resetLineOf(resetLine);
    config.resetMilliseconds = resetMilliseconds;
    config.sendPreString = sendPreString != 0;
    config.waitMilliseconds = waitMilliseconds;
}

EMSCRIPTEN_KEEPALIVE void ventrikConfigurePreString(const char* bytes, int length) {
    config.preString.assign(bytes, length > 0 ? static_cast<size_t>(length) : 0);
}

// target 1 flash, 2 EEPROM; the file `name` in `folder`; format as the page's list; the
// offset of a binary file as typed.
EMSCRIPTEN_KEEPALIVE void ventrikConfigureFile(int target, const char* folder, const char* name, int format,
                                               const char* offsetText) {
    uint32_t offset = 0;
    bool known = parseFirmwareAddress(offsetText, &offset);
    if (target == 2) {
        eepromFolder = folder;
        config.eepromPath = name;
        config.eepromFormat = firmwareFormatOfChoice(format);
        config.eepromOffset = offset;
        config.eepromOffsetKnown = known;
    } else {
        flashFolder = folder;
        config.flashPath = name;
        config.flashFormat = firmwareFormatOfChoice(format);
        config.flashOffset = offset;
        config.flashOffsetKnown = known;
    }
}

// Connects, or stops nothing and disconnects when a session is open. Returns the Outcome.
EMSCRIPTEN_KEEPALIVE int ventrikConnect() {
    beginTask();
    if (!bootloaderConnected) connectState = 1;
    return static_cast<int>(connectBootloader(config, reporter));
}

EMSCRIPTEN_KEEPALIVE int ventrikProgram(int target) {
    beginTask();
    chdir((target == 2 ? eepromFolder : flashFolder).c_str());
    return static_cast<int>(programMemory(config, target == 2 ? 2 : 1, reporter));
}

EMSCRIPTEN_KEEPALIVE int ventrikStartApplication() {
    beginTask();
    return static_cast<int>(startApplication(config, reporter));
}

EMSCRIPTEN_KEEPALIVE int ventrikSessionOpen() { return bootloaderConnected.load(); }

// The facts of a file as fileFacts gives them (one line of JSON); `imagePath` empty or
// where to write the image.
EMSCRIPTEN_KEEPALIVE const char* ventrikFileFacts(const char* path, int format, const char* offsetText,
                                                  const char* imagePath) {
    return returned(fileFacts(path, FileReading{firmwareFormatOfChoice(format), offsetText}, imagePath));
}

// The ports the page holds, as JSON: [{"number": 1, "device": "web-serial:1",
// "description": "USB 0403:6001"}, ...].
EMSCRIPTEN_KEEPALIVE const char* ventrikPorts() {
    std::string list = "[";
    for (const ComPortInfo& port : ListComPorts()) {
        if (list.size() > 1) list += ", ";
        list += "{\"number\": " + std::to_string(port.number) + ", \"device\": " + jsonQuoted(port.device) +
                ", \"description\": " + jsonQuoted(port.description) + "}";
    }
    return returned(list + "]");
}

}  // extern "C"
