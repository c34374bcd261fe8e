#include "link/bootloader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "settings/app_state.h"
#include "image/hex_image.h"
#include "link/upload.h"
#include "platform/runtime.h"
#include "platform/toolkit.h"
#include "ui/modify_controls.h"
#include "ui/status_display.h"

std::atomic<int> uploadStopRequest{0};

namespace {

constexpr const char kIdentification[] = "vtk07";
constexpr int kIdentificationLength = 5;

// The image of the programming run in progress (one run at a time on the worker).
HexImage* runImage = nullptr;

template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char text[kTextSettingSize + 160];
    snprintf(text, sizeof text, pattern, args...);
    return text;
}

// ---------------------------------------------------------------- connect

void reportOpenFailure(int openResult) {
    if (openResult == kComErrPermission) {
        logAppendText(format("Permission denied for %s: add your user to the 'dialout' group "
                             "(sudo usermod -aG dialout $USER), then log in again.\r\n",
                             ComPortDevicePath(selectedComPort).c_str())
                          .c_str());
    }
    MessagePopup("ventrik GUI Message",
                 format("Cannot open Port: COM%d!\n\nProbably used by another application?", selectedComPort).c_str());
    bootloaderConnected = 0;
    enableSessionActions(0);
    enableConnectionSettings(1);
    connectButtonSetLabel("Connect to Bootloader");
    ledSetLabel("No Port");
    ledSetColor(kColorRed);
    ledSwitch(1);
    connectState = 0;
}

void sendPreString() {
    std::string bytes = loadTextSetting(preString);
    logAppendLine(format("Sending Prestring: '%s'", bytes.c_str()).c_str());
    if (!bytes.empty()) ComWrt(selectedComPort, bytes.data(), static_cast<int>(bytes.size()));
    logAppendLine(format("Waiting %d milliseconds.", milliseconds).c_str());
    Delay(milliseconds > 0 ? milliseconds / 1000.0 : 0.0);
}

// A continuous stream of 'U', paced by the output queue, until something arrives.
void autobaudNormal(double start) {
    for (;;) {
        ComWrtByte(selectedComPort, kAutobaudByte);
        if (connectState == 2) return;
        if (GetInQLen(selectedComPort) != 0) return;
        if (Timer() - start >= kConnectTimeout) return;
    }
}

// Half duplex: bursts of ten 'U' and a space, the line left free for the answer.
void autobaudRs485(double start) {
    for (;;) {
        for (int i = 0; i < 10; ++i) ComWrtByte(selectedComPort, kAutobaudByte);
        Delay(kRs485Pause);
        FlushInQ(selectedComPort);
        ComWrtByte(selectedComPort, kSpace);
        if (connectState == 2) return;
        Delay(kRs485Pause);
        if (GetInQLen(selectedComPort) != 0) return;
        if (Timer() - start >= kConnectTimeout) return;
    }
}

int noReplyOutcome() {
    logAppendText("No bootloader found.\r\n");
    bootloaderConnected = 0;
    CloseCom(selectedComPort);
    enableSessionActions(0);
    enableConnectionSettings(1);
    connectButtonSetLabel("Connect to Bootloader");
    ledSetLabel(connectState == 2 ? "Stopped" : "Timeout");
    connectState = 0;
    return -1;
}

int identifiedOutcome(const char* version) {
    logAppendText(format("Found ventrik bootloader version %s\r\n", version).c_str());
    ledSwitch(1);
    ledSetLabel("Connected!");
    ledSetColor(kColorGreen);
    ledSwitch(1);
    connectButtonSetLabel("Disconnect Bootloader");
    enableSessionActions(1);
    enableConnectionSettings(0);
    connectState = 0;
    return 0;
}

int wrongIdentificationOutcome(char* reply) {
    reply[kIdentificationLength] = '\0';
    logAppendText(format("Wrong bootloader found: %s.\r\n", reply).c_str());
    bootloaderConnected = 0;
    CloseCom(selectedComPort);
    enableSessionActions(0);
    enableConnectionSettings(1);
    connectButtonSetLabel("Connect to Bootloader");
    ledSetLabel("Failed");
    ledSetColor(kColorRed);
    ledSwitch(1);
    connectState = 0;
    return -1;
}

// Reads the reply up to the prompt and judges it. The buffer is cleared first and is
// larger than any position looked at, so a short or failed read identifies nothing.
int judgeReply() {
    char reply[kIdentificationReadLimit + 16];
    memset(reply, 0, sizeof reply);
    int n = ComRdTerm(selectedComPort, reply, kIdentificationReadLimit, kPrompt);
    if (n == 0) return noReplyOutcome();
    if (n < 2) n = 2;
    reply[n - 2] = '\0';
    int position = 0;
    while (position < n && reply[position] == '\0') ++position;
    if (strncmp(reply + position, kIdentification, kIdentificationLength) == 0)
        return identifiedOutcome(reply + position + kIdentificationLength + 1);
    return wrongIdentificationOutcome(reply + position);
}

int connectBranch() {
    enableConnectionSettings(0);
    connectButtonSetLabel("Stop Connecting");
    ledSetLabel("Status");
    ledSwitch(0);
    bootloaderConnected = 1;
    logAppendLine(format("Trying to open port COM%d with %d baud...", selectedComPort, selectedBaudrate).c_str());
    int opened = OpenComConfig(selectedComPort, "", selectedBaudrate, 0, 8, 1, kInputQueueSize, kOutputQueueSize);
    if (opened < 0) {
        reportOpenFailure(opened);
        return -1;
    }
    SetComTime(selectedComPort, kPortTimeout);
    if (flagSendPreString == 1) sendPreString();
    logAppendLine(
        format("Trying to connect to bootloader at COM%d with %d baud...", selectedComPort, selectedBaudrate).c_str());
    FlushInQ(selectedComPort);
    double start = Timer();
    if (flagRS485 != 0) autobaudRs485(start);
    else autobaudNormal(start);
    return judgeReply();
}

int disconnectBranch() {
    progressBarSetPercentage(0.0);
    enableConnect(1);
    enableSessionActions(0);
    enableConnectionSettings(1);
    ledSwitch(0);
    connectButtonSetLabel("Connect to Bootloader");
    ledSetLabel("Status");
    CloseCom(selectedComPort);
    bootloaderConnected = 0;
    logAppendText("Disconnecting bootloader.\r\n");
    connectState = 0;
    return 0;
}

// ---------------------------------------------------------------- programming

// Reads single bytes until `wanted`; any other byte is dropped. False on a time-out or
// a failed line.
bool awaitByte(unsigned char wanted, bool* deviceFailed) {
    for (;;) {
        int byte = ComRdByte(selectedComPort);
        if (byte == wanted) return true;
        if (byte < 0) {
            *deviceFailed = byte != kComErrTimeout;
            return false;
        }
    }
}

int handshakeFailure(const char* text, const char* label) {
    logAppendText(text);
    finishProgrammingRun(kColorRed, label);
    return -1;
}

int readAcknowledgement() {
    char ack[kAcknowledgementReadLimit + 1];
    memset(ack, 0, sizeof ack);
    int n = ComRdTerm(selectedComPort, ack, kAcknowledgementReadLimit, kCR);
    // A failed read brings no acknowledgement, like silence.
    if (n <= 0) return handshakeFailure("Timeout when entering programming mode.\r\n", "Mode Fail");
    if (strncmp(ack, "pf+", 3) != 0 && strncmp(ack, "pe+", 3) != 0)
        return handshakeFailure(format("Could not enter programming mode: %s\r\n", ack).c_str(), "Mode Fail");
    return 0;
}

int loadStage(int target) {
    std::string path = loadTextSetting(target == 2 ? pathToEepromHexfile : pathToFlashHexfile);
    logAppendText(format("Loading hex file %s...\r\n", path.c_str()).c_str());
    FILE* probe = fopen(path.c_str(), "rb");
    if (probe == nullptr)
        return handshakeFailure(format("Could not open file %s.\r\n", path.c_str()).c_str(), "File Error");
    fclose(probe);
    ledSetColor(kColorYellow);
    ledSetLabel("Reading...");
    ledSwitch(1);
    logAppendText("Parsing hex file...\r\n");
    HexLoadReport report{};
    HexLoadResult loaded = loadHexFile(path.c_str(), runImage, &report);
    if (loaded == kHexLoadCannotOpen)
        return handshakeFailure(format("Could not open file %s.\r\n", path.c_str()).c_str(), "File Error");
    // A partial image is never sent.
    if (loaded == kHexLoadChecksumMismatch)
        return handshakeFailure(
            format("Checksum error in file %s at line %u; nothing was sent.\r\n", path.c_str(), report.failingLine)
                .c_str(),
            "File Error");
    return 0;
}

void dimWorkingControls() {
    enableConnect(0);
    enableProgramFlash(0);
    enableProgramEeprom(0);
    enableStartApplication(0);
    enableEepromFileSelect(0);
    enableFlashFileSelect(0);
}

int scheduleProgramming(int target) {
    programTarget = target;
    CmtScheduleThreadPoolFunction(threadPoolHandle, programMemoryTask,
                                  reinterpret_cast<void*>(static_cast<intptr_t>(target)), nullptr);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- tasks

int connectBootloaderTask(void*) {
    if (bootloaderConnected) return disconnectBranch();
    return connectBranch();
}

int startApplicationTask(void*) {
    // A second press queued behind the first finds the session already closed.
    if (!bootloaderConnected) return 0;
    logAppendText("Starting application...\r\n");
    ComWrtByte(selectedComPort, kLF);
    Delay(kStartPause);
    FlushInQ(selectedComPort);
    ComWrt(selectedComPort, "g\n", 2);
    return connectBootloaderTask(nullptr) < 0 ? -1 : 0;
}

int enterProgrammingMode(int target) {
    FlushInQ(selectedComPort);
    ComWrtByte(selectedComPort, kLF);
    Delay(kCommandPause);
    char drained[kDrainReadLimit];
    ComRdTerm(selectedComPort, drained, kDrainReadLimit, kXON);
    ComWrt(selectedComPort, target == 2 ? "pe\n" : "pf\n", 3);
    if (flagRS485 == 1) Delay(kRs485Pause);
    bool deviceFailed = false;
    if (!awaitByte(kXOFF, &deviceFailed))
        return handshakeFailure(deviceFailed ? "Serial port failed when waiting for XOFF after command.\r\n"
                                             : "Timeout when waiting for XOFF after command.\r\n",
                                "XOFF Error");
    if (readAcknowledgement() < 0) return -1;
    if (!awaitByte(kXON, &deviceFailed))
        return handshakeFailure(deviceFailed ? "Serial port failed when waiting for XON after command.\r\n"
                                             : "Timeout when waiting for XON after command.\r\n",
                                "XON Error");
    return 0;
}

void finishProgrammingRun(int color, const char* label) {
    ledSetColor(color);
    ledSetLabel(label);
    ledSwitch(1);
    enableConnect(1);
    enableProgramFlash(1);
    enableProgramEeprom(1);
    enableStartApplication(1);
    enableFlashFileSelect(1);
    enableEepromFileSelect(1);
    programmingActive = 0;
    releaseHexImage(runImage);
    runImage = nullptr;
}

int programMemoryTask(void* functionData) {
    int target = functionData ? static_cast<int>(reinterpret_cast<intptr_t>(functionData)) : programTarget.load();
    uploadStopRequest = 0;
    runImage = createHexImage();
    dimWorkingControls();
    programmingActive = 1;
    if (runImage == nullptr)
        return handshakeFailure("Not enough memory for the hex image; nothing was sent.\r\n", "Memory Error");
    eraseHexImage(runImage);
    if (enterProgrammingMode(target) < 0) return -1;
    if (loadStage(target) < 0) return -1;
    return uploadImage(runImage) < 0 ? -1 : 0;
}

// ---------------------------------------------------------------- buttons

int buttonConnectBootloader(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    if (connectState != 0) {
        connectState = 2;
        return 0;
    }
    if (bootloaderConnected) {
        CmtScheduleThreadPoolFunction(threadPoolHandle, startApplicationTask, nullptr, nullptr);
        return 0;
    }
    connectState = 1;
    CmtScheduleThreadPoolFunction(threadPoolHandle, connectBootloaderTask, nullptr, nullptr);
    return 0;
}

int buttonProgramFlash(int, int, int event, void*, int, int) {
    return event == EVENT_COMMIT ? scheduleProgramming(1) : 0;
}

int buttonProgramEeprom(int, int, int event, void*, int, int) {
    return event == EVENT_COMMIT ? scheduleProgramming(2) : 0;
}

int buttonStartApplication(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    CmtScheduleThreadPoolFunction(threadPoolHandle, startApplicationTask, nullptr, nullptr);
    return 0;
}
