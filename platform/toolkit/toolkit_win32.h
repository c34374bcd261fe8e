// The toolkit's Win32 view: the model's panels shown as native windows and controls
// (buttons, check boxes, combo boxes, edit controls, a drawn status lamp, the common
// controls' progress bar, tab control, up-down arrows and tooltips), laid out from the
// places the panel resources give (platform/toolkit/panel_layout.h) in the system's
// UI font at the monitor's DPI.
//
// As in the Qt view, the model is the single source of truth and a window is always
// refreshed from it on the GUI thread (the thread that called InitWin32Toolkit). A change
// made on another thread marks the control and posts one refresh; functions given to
// PostToUserInterface run on the GUI thread in the order posted, after the refreshes
// posted before them. Message boxes and file dialogues asked for by another thread are
// shown by the GUI thread while the asking thread waits. User actions are recorded in the
// model first, then delivered to the bound callback.
//
// Keyboard: Tab follows the panel's tab order (panelTabOrder), Alt with a caption's
// marked letter acts on its control, Enter in an entry commits it, Escape closes a
// window that asks for it; the close box and Alt+F4 deliver EVENT_CLOSE.
#pragma once

// The identifier a control's window carries (GetDlgCtrlID) is its control identifier plus
// this, clear of the dialogue manager's own IDOK and IDCANCEL.
constexpr int kWin32ControlIdBase = 1000;
// The window class of every panel: a top-level window, or a tab page inside one.
constexpr const wchar_t* kWin32PanelClass = L"VentrikPanel";

// Installs the Win32 view on the calling thread, which becomes the GUI thread. Returns 1,
// or 0 when the window classes cannot be registered.
int InitWin32Toolkit();

// Removes the view and destroys every window it made (before the program ends).
void ShutdownWin32Toolkit();
