// The window program: start-up, the event loop, the quit rule and shutdown, and the
// binding of the 30 callbacks by name.
#pragma once

// How the toolkit is brought up with the command line (the program's main installs the
// Qt one). Returns 0 on failure. Without one, the headless toolkit serves.
using ToolkitInitialiser = int (*)(int argc, char* argv[]);
void setToolkitInitialiser(ToolkitInitialiser initialiser);

// A port to start with when the settings name none (the simulator of --simulator), so
// that a first run can connect at once. 0: none.
void setSuggestedComPort(int port);

// The help panel's text for a window whose panel files bring none (the Win32 window; the
// Qt window's help is part of its Designer file). The text must outlive the entry
// procedure; nullptr: none.
void setHelpText(const char* text);

// The entry procedure: settings, worker pool, panels, event loop, settings written back.
// Returns 0 on every path.
int ventrikGuiMain(int argc, char* argv[]);

// Makes every callback known to the toolkit by its name.
void registerVentrikCallbacks(void);

// The quit rule, bound to the main panel's close box and to the exit button; during
// programming they offer to stop the run, then quit. panelCB also takes files dropped on
// the window.
int panelCB(int panel, int event, void* callbackData, int eventData1, int eventData2);
int buttonExit(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// A termination signal (SIGINT, SIGTERM) asks to quit: at once by the quit rule, or,
// during programming, as soon as the run has ended. A task that runs is stopped first
// (taskAbortRequest, and a board run's or station's own stop): its waits end within 0.1 s
// and nothing more is sent. A station waiting for a board ends at once; the close box and
// the exit button end it so too, and ask first only while it programs a board.
void closeMainPanel(void);
