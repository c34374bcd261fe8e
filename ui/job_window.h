// A job in the window: the settings of a run that an engineer fixed in a job file (the
// command line's --make-job writes one), opened by its button or by dropping the file on
// the window. While it is open the window runs exactly that: its settings are the job's,
// every control the job fixes stays dimmed, and a firmware file (or list) whose SHA-256 is
// not the job's is refused before anything is sent. Closing the job gives back the
// settings the window had before; the settings file never takes a job's.
#pragma once

#include <optional>
#include <string>

#include "records/port_record.h"

// The file ends so, or holds a job: what a drop on the window opens as a job.
bool looksLikeJobFile(const std::string& path);

// "Open job..." while none is open, "Close job" while one is.
int buttonOpenJob(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// Opens the job file at `path`; a job that cannot be read, or whose files are not as it
// fixed them, is refused and the status line says why. GUI thread.
void openJobFile(const std::string& path);
// Closes the open job (if any) and shows the settings the window had before it. GUI thread.
void closeJob(void);

// The window's own settings again, the job forgotten, the controls left alone: before the
// settings file is written at exit.
void leaveJobSettings(void);

// Before a task: true when no job is open, or when every file of the open job is as the
// job fixed it; false, with the reason in the status line. GUI thread.
bool jobFilesAsFixed(void);

// The open job as a board's record names it (none when no job is open).
std::optional<JobRecord> openJobRecord(void);

// The reset pulse of the open job, or `otherwise` (the window has no field for it).
int jobResetMilliseconds(int otherwise);
