// The dialogue with the bootloader: connect and identify, the programming run with its
// handshake, and start-application-and-disconnect. Tasks run on the one worker thread
// (the quit rule runs the start task on the GUI thread); each ends by restoring the
// controls and clearing the flag that marks it running.
#pragma once

#include <atomic>

// Control bytes of the dialogue.
constexpr unsigned char kAutobaudByte = 'U';
constexpr unsigned char kSpace = 0x20;
constexpr unsigned char kPrompt = '>';
constexpr unsigned char kLF = 0x0A;
constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kXON = 0x11;
constexpr unsigned char kXOFF = 0x13;

// Timing of the link, in seconds.
constexpr double kPortTimeout = 1.0;
constexpr double kConnectTimeout = 15.0;
constexpr double kRs485Pause = 0.1;
constexpr double kStartPause = 1.0;
constexpr double kCommandPause = 1.0;
constexpr double kRecordPause = 0.008;

// Port configuration.
constexpr int kInputQueueSize = 512;
constexpr int kOutputQueueSize = 44;

constexpr int kIdentificationReadLimit = 20;
constexpr int kDrainReadLimit = 100;
constexpr int kAcknowledgementReadLimit = 10;

// Asks a running upload to stop after the line in flight (the command line's Ctrl+C).
extern std::atomic<int> uploadStopRequest;

// Connects and identifies, or, while a session is open, disconnects. Returns 0 after an
// identification and after a disconnect, -1 after every failure.
int connectBootloaderTask(void* functionData);

// Sends the start command and disconnects. Does nothing when no session is open.
// Returns -1 when the disconnect failed, else 0.
int startApplicationTask(void* functionData);

// One programming run: handshake, loading of the hex file, upload. functionData carries
// the memory (1 flash, 2 EEPROM) chosen by the click that scheduled it; null takes
// programTarget. Returns -1 when the run ended before the upload stage, else 0.
int programMemoryTask(void* functionData);

// The handshake of a run: 0 when the bootloader is ready for records; on a failure it
// logs, ends the run itself and returns -1.
int enterProgrammingMode(int target);

// The common end of every run: LED colour and label, controls back, flag cleared, image
// released.
void finishProgrammingRun(int color, const char* label);

// Callbacks of the connect, program and start buttons.
int buttonConnectBootloader(int panel, int control, int event, void* callbackData, int eventData1,
                            int eventData2);
int buttonProgramFlash(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonProgramEeprom(int panel, int control, int event, void* callbackData, int eventData1,
                        int eventData2);
int buttonStartApplication(int panel, int control, int event, void* callbackData, int eventData1,
                           int eventData2);
