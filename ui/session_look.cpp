#include "ui/session_look.h"

namespace {

constexpr const char kConnectLabel[] = "Connect to Bootloader";
constexpr const char kDisconnectLabel[] = "Disconnect Bootloader";

// A stopped run, or one whose port failed, has closed its session.
bool closesTheSession(Outcome outcome) { return outcome == Outcome::Stopped || outcome == Outcome::PortFailed; }

}  // namespace

void LookReporter::taskBegan(Task task, int memory) {
    task_ = task;
    if (task == Task::Connect) {
        surface_.enable(ControlRule::ConnectionSettings, 0);
        surface_.connectButtonLabel("Stop Connecting");
        surface_.ledLabel("Status");
        surface_.ledSwitch(0);
    } else if (task == Task::Program) {
        // The connect button stays usable during a run: it reads "Stop" and stops the run.
        surface_.connectButtonLabel("Stop");
        surface_.enable(ControlRule::ProgramFlash, 0);
        surface_.enable(ControlRule::ProgramEeprom, 0);
        surface_.enable(ControlRule::StartApplication, 0);
        surface_.enable(ControlRule::EepromFileSelect, 0);
        surface_.enable(ControlRule::FlashFileSelect, 0);
    }
    RelayReporter::taskBegan(task, memory);
}

void LookReporter::stageBegan(Stage stage) {
    switch (stage) {
        case Stage::ReadingFile:
            surface_.ledColor(kColorYellow);
            surface_.ledLabel("Reading...");
            surface_.ledSwitch(1);
            break;
        case Stage::Uploading: surface_.ledLabel("Uploading"); break;
        case Stage::Disconnecting:
            surface_.progress(0.0);
            surface_.enable(ControlRule::Connect, 1);
            surface_.enable(ControlRule::SessionActions, 0);
            surface_.enable(ControlRule::ConnectionSettings, 1);
            surface_.ledSwitch(0);
            surface_.connectButtonLabel(kConnectLabel);
            surface_.ledLabel("Status");
            break;
    }
    RelayReporter::stageBegan(stage);
}

void LookReporter::taskEnded(Outcome outcome, const std::string& cause) {
    switch (task_) {
        case Task::Connect: connectEnded(outcome); break;
        case Task::Program: runEnded(outcome); break;
        case Task::Start: startEnded(outcome); break;
        case Task::Close: break;
    }
    RelayReporter::taskEnded(outcome, cause);
}

// An attempt that failed gives the connection settings back first; its LED then says
// why, the label before the colour, except a port that failed under the attempt.
void LookReporter::connectEnded(Outcome outcome) {
    const OutcomeInfo& info = outcomeInfo(outcome);
    if (outcome == Outcome::Connected) {
        surface_.ledSwitch(1);
        surface_.ledLabel(info.ledLabel);
        surface_.ledColor(info.ledColor);
        surface_.ledSwitch(1);
        surface_.connectButtonLabel(kDisconnectLabel);
        surface_.enable(ControlRule::SessionActions, 1);
        surface_.enable(ControlRule::ConnectionSettings, 0);
        return;
    }
    surface_.enable(ControlRule::SessionActions, 0);
    surface_.enable(ControlRule::ConnectionSettings, 1);
    surface_.connectButtonLabel(kConnectLabel);
    if (outcome == Outcome::PortFailed) surface_.ledColor(info.ledColor);
    surface_.ledLabel(info.ledLabel);
    if (!info.ledOn) return;
    if (outcome != Outcome::PortFailed) surface_.ledColor(info.ledColor);
    surface_.ledSwitch(1);
}

// The common end of every run: colour, label, LED on, the working controls back.
void LookReporter::runEnded(Outcome outcome) {
    const OutcomeInfo& info = outcomeInfo(outcome);
    bool closed = closesTheSession(outcome);
    surface_.ledColor(info.ledColor == kColorUnchanged ? kColorRed : info.ledColor);
    surface_.ledLabel(info.ledLabel);
    surface_.ledSwitch(1);
    surface_.enable(ControlRule::Connect, 1);
    surface_.enable(ControlRule::ProgramFlash, 1);
    surface_.enable(ControlRule::ProgramEeprom, 1);
    surface_.enable(ControlRule::StartApplication, 1);
    surface_.enable(ControlRule::FlashFileSelect, 1);
    surface_.enable(ControlRule::EepromFileSelect, 1);
    surface_.connectButtonLabel(closed ? kConnectLabel : kDisconnectLabel);
    if (!closed) return;
    // No session is left: the controls as after a disconnect.
    surface_.enable(ControlRule::SessionActions, 0);
    surface_.enable(ControlRule::ConnectionSettings, 1);
    surface_.enable(ControlRule::Connect, 1);
    surface_.connectButtonLabel(kConnectLabel);
}

// The disconnect has shown the idle state; a start that did not go out says why.
void LookReporter::startEnded(Outcome outcome) {
    const OutcomeInfo& info = outcomeInfo(outcome);
    if (outcome == Outcome::PortFailed) {
        surface_.ledColor(info.ledColor);
        surface_.ledLabel(info.ledLabel);
        surface_.ledSwitch(info.ledOn);
    } else if (outcome == Outcome::Stopped) {
        surface_.ledLabel(info.ledLabel);
    }
}
