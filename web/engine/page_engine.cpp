// The engine's entry points for the page's script: the choices on the page are handed
// over before each task, and each task is one step of the page's one session. The module
// can have only one call suspended at a time, so the page runs one task at a time; while
// a task runs the page only writes the two flags whose addresses it took at start-up (a
// connect attempt's stop request, and the stop of a run or a start).
#include <emscripten.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "link/firmware_load.h"
#include "link/session.h"
#include "platform/runtime.h"
#include "ui/session_look.h"
#include "web/engine/file_facts.h"
#include "web/engine/page_reporter.h"

namespace {

SessionConfig config;
std::atomic<int> stopRequest{0};  // 1: a run or a start stops, and nothing more is sent
std::atomic<int> attemptStop{0};  // 1: the connect attempt's autobaud stream ends
PageReporter reporter;
LookReporter look(reporter, reporter);
std::unique_ptr<Session> session;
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

void beginTask() {
    stopRequest = 0;
    attemptStop = 0;
}

int outcomeNumber(const StepResult& result) { return static_cast<int>(outcomeOf(result)); }

// The page's session is forgotten once a step has closed it.
int keptOrForgotten(const StepResult& result) {
    if (session && !session->isOpen()) session.reset();
    return outcomeNumber(result);
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int ventrikSetUp() {
    session.reset();
    config = SessionConfig{};
    config.abortRequest = &stopRequest;
    return 0;
}

// Writing 1 here asks a running connect attempt to stop, as the connect button does.
EMSCRIPTEN_KEEPALIVE intptr_t ventrikAttemptStopAddress() { return reinterpret_cast<intptr_t>(&attemptStop); }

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

// Connects, or, while a session is open, disconnects. Returns the Outcome.
EMSCRIPTEN_KEEPALIVE int ventrikConnect() {
    beginTask();
    if (session) return keptOrForgotten(session->close(look));
    session = std::make_unique<Session>(config);
    session->stop().endAttemptWhen([] { return attemptStop.load() != 0; });
    return keptOrForgotten(session->connect(look));
}

EMSCRIPTEN_KEEPALIVE int ventrikProgram(int target) {
    beginTask();
    if (!session) return static_cast<int>(Outcome::Disconnected);
    int memory = target == 2 ? 2 : 1;
    chdir((memory == 2 ? eepromFolder : flashFolder).c_str());
    FirmwareLoad file = loadRunFirmware(config, memory);
    return keptOrForgotten(session->program(memory, file, look));
}

EMSCRIPTEN_KEEPALIVE int ventrikStartApplication() {
    beginTask();
    if (!session) return static_cast<int>(Outcome::Disconnected);
    return keptOrForgotten(session->start(look));
}

EMSCRIPTEN_KEEPALIVE int ventrikSessionOpen() { return session && session->isOpen() ? 1 : 0; }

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
