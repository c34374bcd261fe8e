/*
 * Puts a job's settings in place of the window's own and gives the window's own back when the job
 * is closed. Opening runs in a fixed order: check that the window is idle, read the job, check its
 * files, work out the settings, and only then replace anything, so a refusal at any step leaves
 * the window as it was. The open job and the settings saved from before it are one shared state:
 * the saved ones count only while a job is open.
 */
#include "ui/job_window.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "image/firmware_formats.h"
#include "link/baud_rates.h"
#include "link/upload.h"
#include "platform/system/files.h"
#include "platform/toolkit/toolkit.h"
#include "records/job.h"
#include "settings/settings.h"
#include "ui/app_state.h"
#include "ui/board_data.h"
#include "ui/modify_controls.h"
#include "ui/prestring.h"
#include "ui/settings_view.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"

namespace {

// The open job, and the window's own settings from before it.
std::optional<Job> openJob;
StoredSettings settingsBeforeJob;

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The baud list offers the rate, with the non-standard rates on where it is one of them.
bool offeredRate(int rate, int* nonStandard) {
    // A row with rate 0 ends the table, so a job's rate of 0 is refused.
    for (int i = 0; BaudrateTable[i].rate != 0; ++i)
        if (BaudrateTable[i].rate == rate) {
            // The flag is only raised: a standard rate leaves the window's choice as it was.
            if (!BaudrateTable[i].standard) *nonStandard = 1;
            return true;
        }
    return false;
}

// At most "0x", eight digits and the terminator, 11 bytes of the 16; 4096 gives "0x1000".
std::string hexOffset(uint32_t offset) {
    char text[16];
    snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(offset));
    return text;
}

// The window's settings as `job` fixes them, over `s` (the port and the rest stay).
Result<StoredSettings, JobProblem> settingsOfJob(const Job& job, StoredSettings s) {
    if (!offeredRate(job.baud, &s.flagNonStandardBaudrates))
        return failure(JobProblem::BadValue,
                       "The job's rate of " + std::to_string(job.baud) + " baud is not in the window's list of rates.");
    s.selectedBaudrate = job.baud;
    s.flagRS485 = job.rs485 ? 1 : 0;
    s.resetTargetLine = job.reset == "dtr" ? 1 : job.reset == "rts" ? 2 : 0;
    // Cleared before the loop, so that a memory the job does not name keeps no file from the
    // window's own settings.
    s.pathToFlashHexfile.clear();
    s.pathToEepromHexfile.clear();
    s.flashFileFormat = s.eepromFileFormat = 0;
    s.flashFileOffset = s.eepromFileOffset = kDefaultFileOffset;
    // Any memory other than "flash" counts as EEPROM; of two files for one memory the later wins.
    for (const JobFile& file : job.files) {
        bool flash = file.memory == "flash";
        const FirmwareFormatRow* format = firmwareFormatOfOptionWord(file.format);
        (flash ? s.pathToFlashHexfile : s.pathToEepromHexfile) = job.resolve(file.path);
        (flash ? s.flashFileFormat : s.eepromFileFormat) = format ? static_cast<int>(format->format) : 0;
        (flash ? s.flashFileOffset : s.eepromFileOffset) = hexOffset(file.offset);
    }
    s.flagSendPreString = job.preString ? 1 : 0;
    s.preString.clear();
    if (job.preString)
        s.preString = job.preString->hex ? preStringFromHexText(job.preString->text) : job.preString->text;
    s.flagPreStringIsHex = job.preString && job.preString->hex ? 1 : 0;
    // The two flags stay opposites; with no pre-string the text counts as ASCII.
    s.flagPreStringIsAscii = 1 - s.flagPreStringIsHex;
    s.milliseconds = job.waitMs;
    s.flagThenStart = job.start ? 1 : 0;
    UniqueDataWords words = job.uniqueData ? job.uniqueData->words : UniqueDataWords{};
    if (!words.list.empty()) words.list = job.resolve(words.list);
    s.uniqueSerial = words.serial;
    s.uniqueList = words.list;
    s.uniqueAt = words.at;
    s.uniqueSize = words.size;
    s.uniqueFormat = words.format;
    s.recordPauseMs = job.recordPauseMs;
    s.pathToRecordsFile.clear();
    // A database's name is no path to resolve, so it is kept as the job gives it.
    if (job.records) s.pathToRecordsFile = recordsInDatabase(*job.records) ? *job.records : job.resolve(*job.records);
    return s;
}

// Every file of the job (and its list) as the job fixed it.
Result<void, JobProblem> checkJob(const Job& job) {
    Result<void, JobProblem> files = checkJobFiles(job);
    if (!files) return files;
    Result<std::optional<UniqueDataScheme>, JobProblem> unique = jobUniqueData(job, kUploadAddressLimit);
    if (!unique) return unique.error();
    return {};
}

void showJob() {
    std::string note = openJob ? "Job \"" + openJob->name + "\": its settings are locked." : "";
    SetCtrlVal(tabPanelHandle, CTRL_JOB_NOTE, note.c_str());
    SetCtrlAttribute(tabPanelHandle, CTRL_BUTTON_OPEN_JOB, ATTR_LABEL_TEXT, openJob ? "Close job" : "Open job...");
}

// A job comes and goes only while nothing runs and no board is connected: a run already
// under way took the settings it found.
bool idleForJob() {
    // A refusal has already told the user why, so callers just return.
    if (windowTaskPending == 0 && bootloaderConnected == 0 && boardRunActive == 0) return true;
    statusLineNote("A job is opened and closed while no board is connected and nothing runs.");
    return false;
}

void chooseJobFile() {
    char chosen[kTextSettingSize] = "";
    int result =
        FileSelectPopup("", "*.job", "*.job;*.json", "Open Job", VAL_LOAD_BUTTON, 0, 0, 1, 0, chosen, sizeof chosen);
    if (result > 0) openJobFile(chosen);
}

}  // namespace

// The ending must match exactly, case included: "a.job" does, "a.JOB" and "a.json" do not.
bool looksLikeJobFile(const std::string& path) { return endsWith(path, ".job"); }

int buttonOpenJob(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    if (openJob)
        closeJob();
    else
        chooseJobFile();
    return 0;
}

void openJobFile(const std::string& path) {
    if (!idleForJob()) return;
    Result<Job, JobProblem> job = readJobFile(path);
    if (!job) return statusLineNote((job.sentence() + " The job was not opened.").c_str());
    Result<void, JobProblem> checked = checkJob(job.value());
    if (!checked) return statusLineNote((checked.sentence() + " The job was not opened.").c_str());
    // With a job already open the window holds that job's settings, so the saved ones are carried
    // over: after opening A, then B, closing B brings back what was there before A.
    StoredSettings before = openJob ? settingsBeforeJob : windowSettings();
    Result<StoredSettings, JobProblem> settings = settingsOfJob(job.value(), before);
    if (!settings) return statusLineNote((settings.sentence() + " The job was not opened.").c_str());
    settingsBeforeJob = before;
    openJob = std::move(job).value();
    takeWindowSettings(settings.value());
    jobLocked = 1;
    showSettingsInControls();
    showJob();
    statusLineMessage(("Job \"" + openJob->name + "\" opened.").c_str());
}

// Neither checks for idleness nor redraws the controls; closeJob does both around it.
void leaveJobSettings(void) {
    if (!openJob) return;
    openJob.reset();
    takeWindowSettings(settingsBeforeJob);
    jobLocked = 0;
}

void closeJob(void) {
    if (!openJob || !idleForJob()) return;
    leaveJobSettings();
    releaseJobLock();
    showSettingsInControls();
    showJob();
}

// Repeats the check made at opening, since files can change on disk while the job is open. True
// when no job is open; on false the reason is already in the status line.
bool jobFilesAsFixed(void) {
    if (!openJob) return true;
    Result<void, JobProblem> checked = checkJob(*openJob);
    if (checked) return true;
    statusLineNote(checked.sentence().c_str());
    return false;
}

std::optional<JobRecord> openJobRecord(void) {
    if (!openJob) return std::nullopt;
    return jobRecord(*openJob);
}

// An open job's value wins even when it is 0.
int jobResetMilliseconds(int otherwise) { return openJob ? openJob->resetMs : otherwise; }
