// How a session's events look on a window: the status LED (its colour, label and
// switch), the connect button's label, the progress bar and the control-state rules, in
// the order the window has always made those calls. The look is decided here from the
// task that runs, the stage it reaches and the outcome table; the session only says what
// happened. The window shows it on its controls, the page in the browser on its own, and
// the command line keeps the LED's last word for its status line.
#pragma once

#include <string>

#include "link/relay_reporter.h"
#include "link/reporter.h"

// The enable rules of the window (ui/modify_controls.h) that a task's look asks for.
enum class ControlRule {
    Connect,
    ProgramFlash,
    ProgramEeprom,
    StartApplication,
    FlashFileSelect,
    EepromFileSelect,
    SessionActions,      // ProgramFlash, ProgramEeprom, StartApplication
    ConnectionSettings,  // port, baud rate, pre-string controls
};

// The controls a look is shown on.
class StatusSurface {
public:
    virtual ~StatusSurface() = default;
    virtual void ledSwitch(int on) = 0;
    virtual void ledColor(int color) = 0;
    virtual void ledLabel(const char* label) = 0;
    virtual void connectButtonLabel(const char* label) = 0;
    // 0.0..100.0; anything else (NaN) leaves the bar as it was.
    virtual void progress(double percentage) = 0;
    // flag 0: make unusable; non-zero: usable if the state allows.
    virtual void enable(ControlRule rule, int flag) = 0;
};

// Hands every event on to `events` as it came (the upload's progress included), and
// shows the tasks on `surface`: when a task begins, when it reaches a stage, and, before
// its end goes on, when it ends.
//
//   connect begins   connection settings dimmed, "Stop Connecting", "Status", LED off
//   connect ends     Connected: LED on, "Connected!", green, on again, "Disconnect
//                    Bootloader", session actions usable, connection settings dimmed;
//                    else session actions dimmed, connection settings usable, "Connect
//                    to Bootloader", then the outcome's label (with its red and the LED
//                    on where the outcome has them)
//   run begins       "Stop" on the connect button, the program, start and file buttons dimmed
//   reading, upload  yellow "Reading..." on; "Uploading"
//   run ends         the outcome's colour (red where it has none), label, LED on; the
//                    working controls back; the connect button for the session as the run
//                    left it (a stopped run, or one whose port failed, leaves none)
//   disconnecting    the bar at 0, controls as idle, LED off, "Connect to Bootloader", "Status"
//   start ends       a failed port red "Port Error" on, a stop "Stopped"
// Both must outlive it.
class LookReporter : public RelayReporter {
public:
    LookReporter(StatusSurface& surface, Reporter& events) : RelayReporter(events), surface_(surface) {}

    void taskBegan(Task task, int memory) override;
    void stageBegan(Stage stage) override;
    void taskEnded(Outcome outcome, const std::string& cause) override;

private:
    void connectEnded(Outcome outcome);
    void runEnded(Outcome outcome);
    void startEnded(Outcome outcome);

    StatusSurface& surface_;
    Task task_ = Task::Connect;
};
