#include "ui/panel_callbacks.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "image/firmware_image.h"
#include "image/hex_image.h"
#include "image/record_lines.h"
#include "link/upload.h"
#include "platform/runtime.h"
#include "platform/system/files.h"
#include "platform/toolkit/toolkit.h"
#include "platform/version.h"
#include "ui/app_state.h"
#include "ui/job_window.h"
#include "ui/modify_controls.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_session.h"

namespace {

constexpr int kNoteRed = 0xC00000;
constexpr int kAutomatic = static_cast<int>(FirmwareFormat::Auto);
// A path being typed is looked at once the typing has paused this long.
constexpr double kTypingPauseSeconds = 0.3;

// What a hex file field's facts were last worked out from, and when its text was last
// edited (GUI thread only).
struct FieldFacts {
    std::string from;
    double editedAt = -1.0;  // -1: no edit waits to be looked at
};

// One file field: its setting, controls and program-button rule, its facts, and how the
// file is read (the format list and the offset field beside it).
struct HexFileField {
    char* setting;
    int field;
    int facts;
    void (*enableProgram)(int);
    FieldFacts* state;
    char* otherSetting;  // the other field's path: a dialogue starts in its folder when this one is empty
    int* format;         // the format list's value: a FirmwareFormat
    char* offset;        // the offset field's text
    int formatList;
    int offsetField;
    void (*enableOffset)(int);
    int programButton;  // its hint says why a run of the file would fail
};

FieldFacts flashFacts;
FieldFacts eepromFacts;

HexFileField flashField() {
    return {pathToFlashHexfile,
            CTRL_STRING_FLASH_HEXFILE,
            CTRL_FLASH_FACTS,
            enableProgramFlash,
            &flashFacts,
            pathToEepromHexfile,
            &flashFileFormat,
            flashFileOffset,
            CTRL_SELECT_FLASH_FORMAT,
            CTRL_STRING_FLASH_OFFSET,
            enableFlashOffset,
            CTRL_BUTTON_PROGRAM_FLASH};
}
HexFileField eepromField() {
    return {pathToEepromHexfile,
            CTRL_STRING_EEPROM_HEXFILE,
            CTRL_EEPROM_FACTS,
            enableProgramEeprom,
            &eepromFacts,
            pathToFlashHexfile,
            &eepromFileFormat,
            eepromFileOffset,
            CTRL_SELECT_EEPROM_FORMAT,
            CTRL_STRING_EEPROM_OFFSET,
            enableEepromOffset,
            CTRL_BUTTON_PROGRAM_EEPROM};
}

// The path taken or dropped: the program buttons follow it ("Program board" needs one of
// the two files).
void pathTaken(const HexFileField& file, const std::string& path) {
    file.enableProgram(!path.empty() ? 1 : 0);
    enableProgramBoard(1);
}

// The facts under the field; red ones say why a run would fail, and so does the program
// button's hint.
void showFacts(const HexFileField& file, const std::string& text, int color) {
    SetCtrlVal(tabPanelHandle, file.facts, text.c_str());
    SetCtrlAttribute(tabPanelHandle, file.facts, ATTR_TEXT_COLOR, color);
    SetCtrlAttribute(tabPanelHandle, file.programButton, ATTR_TOOLTIP, color == kNoteRed ? text.c_str() : "");
}

// A format chosen belongs to the file it was chosen for: another file is read by its
// content until a format is chosen for it.
void formatBackToAutomatic(const HexFileField& file) {
    *file.format = kAutomatic;
    SetCtrlVal(tabPanelHandle, file.formatList, kAutomatic);
    file.enableOffset(1);
}

// The field shows the path taken (its end, the file name, where it does not fit), and its
// hint the whole path.
void showPath(const HexFileField& file) {
    std::string path = loadTextSetting(file.setting);
    SetCtrlVal(tabPanelHandle, file.field, path.c_str());
    SetCtrlAttribute(tabPanelHandle, file.field, ATTR_TOOLTIP, path.c_str());
}

// A path that does not fit the setting is refused whole: a cut path would name another
// file, and that one would be programmed.
void refuseLongPath(const HexFileField& file, size_t length) {
    std::string limit = std::to_string(kTextSettingSize - 1);
    std::string why = length > 0 ? "This path has " + std::to_string(length) + " bytes, more than the " + limit
                                 : "The path chosen has more than the " + limit;
    showFacts(file, why + " a path can have: it was not taken.", kNoteRed);
    showPath(file);
}

// Takes `path` for the field; false when it is too long (then nothing changes).
bool takePath(const HexFileField& file, const std::string& path) {
    if (path.size() >= kTextSettingSize) {
        refuseLongPath(file, path.size());
        return false;
    }
    if (path != loadTextSetting(file.setting)) formatBackToAutomatic(file);
    storeTextSetting(file.setting, path.c_str());
    showPath(file);
    file.state->from.clear();
    file.state->editedAt = -1.0;
    showHexFileFacts();
    return true;
}

// A confirmed path: stored even when empty; the program button follows it.
void takePathText(int panel, int control, const HexFileField& file) {
    std::string text;
    GetCtrlValString(panel, control, &text);
    if (takePath(file, text)) pathTaken(file, text);
}

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The dialogue writes into a buffer of its own: a cancelled dialogue leaves the path as
// it was, and the worker never sees a half-written path. It opens in the folder of the
// field's file, or, while the field is empty, of the other field's file: flash and
// EEPROM images of one project mostly lie together.
void choosePath(const char* title, const char* defaultPattern, const char* patterns, const HexFileField& file) {
    char chosen[kTextSettingSize] = "";
    std::string own = loadTextSetting(file.setting);
    std::string folder = folderOf(own.empty() ? loadTextSetting(file.otherSetting) : own);
    int result = FileSelectPopup(folder.c_str(), defaultPattern, patterns, title, VAL_LOAD_BUTTON, 0, 0, 1, 1, chosen,
                                 sizeof chosen);
    if (result == kUiErrTooLong) {
        refuseLongPath(file, 0);
    } else if (result > 0) {
        takePath(file, chosen);
    }
    showPath(file);
    file.enableProgram(1);
    enableProgramBoard(1);
}

// ---- file facts

// The time an upload of an image up to `highestAddress` takes at `baud`: every line the
// upload sends (recordLineCount) waits the record pause, goes out at 10 bits a character
// and is answered by one XON.
double uploadSeconds(uint32_t highestAddress, int baud) {
    uint32_t lines = recordLineCount(highestAddress);
    uint32_t dataLines = (highestAddress + 15) / 16;
    uint32_t segmentLines = lines - dataLines - 1;
    double characters = dataLines * double(kDataRecordLineLength) + segmentLines * double(kSegmentRecordLineLength) +
                        strlen(kEndOfFileRecordLine);
    double bitTime = baud > 0 ? 10.0 / baud : 0.0;
    return lines * (LinkTimings{}.recordPause + bitTime) + characters * bitTime;
}

std::string duration(double seconds) {
    char text[32];
    if (seconds < 1.0)
        snprintf(text, sizeof text, "%ld ms", std::lround(seconds * 1000.0));
    else if (seconds < 60.0)
        snprintf(text, sizeof text, "%.1f s", seconds);
    else
        snprintf(text, sizeof text, "%ld min %02ld s", std::lround(seconds) / 60, std::lround(seconds) % 60);
    return text;
}

// The path, the file's size and time of change, how it is read, and the baud rate: the
// facts change only with one of them.
std::string factsSource(const std::string& path, const HexFileField& file, int choice) {
    std::string reading = std::to_string(choice) + "@" + loadTextSetting(file.offset);
    std::string rest = "|" + reading + "|" + std::to_string(selectedBaudrate);
    if (path.empty()) return path + rest;
    PathFacts facts = examinePath(path, true);
    if (facts.kind == PathKind::Missing || facts.kind == PathKind::Unknown) return path + rest;
    return path + "|" + std::to_string(facts.size) + "|" + std::to_string(facts.modified) + rest;
}

// What goes before the size in the facts: the format unless it is Intel HEX, and for a
// file placed by its offset (binary) where its first byte goes.
std::string formatPrefix(FirmwareFormat format, uint32_t offset) {
    if (format == FirmwareFormat::IntelHex || format == FirmwareFormat::Auto) return "";
    const FirmwareFormatRow& row = firmwareFormatRow(format);
    char text[64];
    if (row.placedByOffset)
        snprintf(text, sizeof text, "%s at 0x%X, ", row.name, offset);
    else
        snprintf(text, sizeof text, "%s, ", row.name);
    return text;
}

// The path the facts are about: what the field shows, typed or taken; a dimmed (locked or
// busy) field shows its setting.
std::string fieldPath(const HexFileField& file) {
    std::string text;
    if (GetCtrlValString(tabPanelHandle, file.field, &text) < 0) return loadTextSetting(file.setting);
    return text;
}

// The upload always starts at address 0: cells below the image's first byte are sent too,
// as 0xFF.
std::string belowTheImage(uint32_t lowest) {
    if (lowest == 0) return "";
    char text[96];
    snprintf(text, sizeof text, "; the upload starts at address 0, so the cells below 0x%04X get 0xFF", lowest);
    return text;
}

// The label of the format read only when chosen ("Binary"), for the advice to choose it.
const char* unmarkedLabel() {
    for (const FirmwareFormatRow& row : firmwareFormats())
        if (row.format != FirmwareFormat::Auto && row.looksLike == nullptr) return row.label;
    return "";
}

// Why the file will not be sent, as the facts under it say it: the few words of the fault,
// or, where the remedy is a control of this window, the advice to use it.
std::string faultFacts(const std::string& name, const FirmwareFault& fault, const std::string& offset) {
    switch (fault.problem) {
        case FirmwareProblem::MarkedNotRaw:
            return name + " looks like an " + firmwareFormatName(fault.marked) +
                   " file: choose Automatic to read it by its content; it is not sent as raw bytes.";
        case FirmwareProblem::OffsetNotAddress:
            return name + ": the offset " + offset + " is no address: type it in decimal, or in hex led by 0x.";
        case FirmwareProblem::CannotOpen:
            return name + ": cannot open this file: " + (fault.reason.empty() ? "unknown cause" : fault.reason) + ".";
        case FirmwareProblem::UnknownFormat:
            return name + ": not " + markedFormatNames(" or ", true) + ": choose " + unmarkedLabel() +
                   " beside it to send its raw bytes.";
        default: return name + ": " + fault.inFewWords + ": this file will not be sent.";
    }
}

// What loading found, after the file's name: its format (unless Intel HEX), size, range,
// lines and time, and where the upload starts.
std::string loadFacts(const HexLoadReport& report, uint32_t highest, uint32_t offset) {
    if (report.dataRecords == 0) return "no data records: only the end-of-file line would be sent.";
    char text[320];
    snprintf(text, sizeof text, "%s%u bytes, 0x%04X\u20130x%04X, %u record lines, about %s at %d baud%s",
             formatPrefix(report.format, offset).c_str(), highest, report.lowestAddress, highest - 1,
             recordLineCount(highest), duration(uploadSeconds(highest, selectedBaudrate)).c_str(), selectedBaudrate,
             belowTheImage(report.lowestAddress).c_str());
    return text;
}

void showFactsOf(const HexFileField& file) {
    // While a path is typed its facts wait for a pause, so a half-typed name is not read.
    if (file.state->editedAt >= 0.0 && Timer() - file.state->editedAt < kTypingPauseSeconds) return;
    file.state->editedAt = -1.0;
    std::string path = fieldPath(file);
    // A path typed and not yet taken is read by its content, as it will be once taken.
    int choice = path == loadTextSetting(file.setting) ? *file.format : kAutomatic;
    std::string from = factsSource(path, file, choice);
    if (from == file.state->from) return;
    file.state->from = from;
    HexImageOwner image(path.empty() ? nullptr : createHexImage());
    if (!image) {
        showFacts(file, "", -1);
        return;
    }
    // Read as a run reads it: what a run would refuse is refused here too.
    FirmwareRequest request;
    request.path = path;
    request.format = firmwareFormatOfChoice(choice);
    request.offsetKnown = fileOffsetOf(file.offset, &request.offset);
    request.addressLimit = kUploadAddressLimit;
    Result<HexLoadReport, FirmwareFault> loaded = loadFirmware(request, image.get());
    std::string name = fileNameOfPath(path);
    if (!loaded) {
        showFacts(file, faultFacts(name, loaded.code(), loadTextSetting(file.offset)), kNoteRed);
        return;
    }
    showFacts(file, name + ": " + loadFacts(loaded.value(), image->highestAddress, request.offset),
              loaded->dataRecords > 0 ? -1 : kNoteRed);
}

// ---- the saved log

std::string lastLogFolder;  // where the last log was saved (GUI thread)

std::string timeText(std::time_t when, const char* format) {
    char text[64] = "";
    if (const std::tm* local = std::localtime(&when)) std::strftime(text, sizeof text, format, local);
    return text;
}

std::string logFileName(std::time_t when) { return "ventrik-log-" + timeText(when, "%Y%m%d-%H%M%S") + ".txt"; }

// The saved log's first line: when, which program, and the line it was about.
std::string logHeading(std::time_t when) {
    int port = windowSessionPort() != 0 ? windowSessionPort() : selectedComPort.load();
    std::string line = "ventrik communication log, saved " + timeText(when, "%Y-%m-%d %H:%M:%S") + ", ventrik " +
                       kVentrikVersion + ", COM" + std::to_string(port);
    std::string device = ComPortDevicePath(port);
    if (!device.empty()) line += " (" + device + ")";
    return line + " at " + std::to_string(selectedBaudrate) + " baud\n";
}

// The log holds what the tasks wrote, device bytes escaped, but a path may come in another
// encoding: every byte that is not part of well-formed UTF-8 becomes U+FFFD.
std::string validUtf8(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        bool whole = length > 0 && i + length <= text.size();
        for (size_t k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        unsigned long code = whole && length > 1 ? (lead & (0x7F >> length)) : lead;
        for (size_t k = 1; whole && k < length; ++k) code = (code << 6) | (text[i + k] & 0x3F);
        static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        bool sound = whole && (length == 1 ||
                               (code >= kLeast[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)));
        if (sound) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// Writes `text` as the whole file at `path`: into a new file beside it, then put in its
// place, so a failed write never leaves half a log where an old one was.
bool writeWholeFile(const std::string& path, const std::string& text, std::string* why) {
    File file;
    std::string temporary;
    FileError error;
    bool written = createTemporaryFile(folderOfPath(path), ".ventrik-log-", &file, &temporary, &error) &&
                   file.writeAll(text.data(), text.size(), &error) && file.setPermissions(-1, &error) &&
                   file.close(&error) && replaceFile(temporary, path, &error);
    if (!written) {
        if (!temporary.empty()) removeFile(temporary);
        *why = error.text.empty() ? std::string(strerror(errno)) : error.text;
    }
    return written;
}

// Whether `text` ends with `end`, letters of either case alike.
bool endsWith(const std::string& text, const std::string& end) {
    if (text.size() < end.size()) return false;
    for (size_t i = 0; i < end.size(); ++i)
        if (tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) !=
            tolower(static_cast<unsigned char>(end[i])))
            return false;
    return true;
}

// ---- how a file is read

// The offset as the field shows it once taken: hex, as addresses are read.
std::string offsetText(uint32_t address) {
    char text[16];
    snprintf(text, sizeof text, "0x%X", address);
    return text;
}

// The offset field in red while its text is no address.
void showOffset(const HexFileField& file) {
    std::string text = loadTextSetting(file.offset);
    uint32_t address = 0;
    SetCtrlVal(tabPanelHandle, file.offsetField, text.c_str());
    SetCtrlAttribute(tabPanelHandle, file.offsetField, ATTR_TEXT_COLOR,
                     parseFirmwareAddress(text, &address) ? -1 : kNoteRed);
}

void showFormatChoice(const HexFileField& file) {
    ClearListCtrl(tabPanelHandle, file.formatList);
    for (const FirmwareFormatRow& row : firmwareFormats())
        InsertListItem(tabPanelHandle, file.formatList, -1, row.label, static_cast<int>(row.format));
    // A value from a hand-edited file that names no format shows, and means, automatic.
    *file.format = static_cast<int>(firmwareFormatOfChoice(*file.format));
    SetCtrlVal(tabPanelHandle, file.formatList, *file.format);
    showOffset(file);
}

void takeFormat(int panel, int control, const HexFileField& file) {
    int value = 0;
    if (GetCtrlVal(panel, control, &value) < 0) return;
    *file.format = value;
    file.enableOffset(1);
    showHexFileFacts();
}

// An address is taken and shown in hex; anything else is kept as typed, in red, and the
// facts say it is no address: a binary file is then sent nowhere, never to an address
// the field does not show.
void takeOffset(int panel, int control, const HexFileField& file) {
    std::string typed;
    GetCtrlValString(panel, control, &typed);
    uint32_t address = 0;
    storeTextSetting(file.offset, parseFirmwareAddress(typed, &address) ? offsetText(address).c_str() : typed.c_str());
    showOffset(file);
    showHexFileFacts();
}

}  // namespace

void showHexFileFacts(void) {
    showFactsOf(flashField());
    showFactsOf(eepromField());
}

void takeDroppedFiles(const std::vector<std::string>& paths, int targetPanel, int targetControl) {
    auto on = [&](int field, int button) {
        return targetPanel == tabPanelHandle && (targetControl == field || targetControl == button);
    };
    bool onFlash = on(CTRL_STRING_FLASH_HEXFILE, CTRL_BUTTON_SELECT_FLASH);
    bool onEeprom = on(CTRL_STRING_EEPROM_HEXFILE, CTRL_BUTTON_SELECT_EEPROM);
    for (const std::string& path : paths) {
        if (looksLikeJobFile(path)) {
            openJobFile(path);
            return;
        }
        // A field the file was dropped on takes it; elsewhere its kind decides.
        bool eeprom = onEeprom || (!onFlash && endsWith(path, ".eep"));
        HexFileField file = eeprom ? eepromField() : flashField();
        int dimmed = 0;
        GetCtrlAttribute(tabPanelHandle, file.field, ATTR_DIMMED, &dimmed);
        if (dimmed) {
            statusLineNote("The hex file fields are locked: the dropped file was not taken.");
            continue;
        }
        if (takePath(file, path)) pathTaken(file, path);
        if (onFlash || onEeprom) break;  // one field holds one file
    }
}

int panelLogCB(int, int event, void*, int, int) {
    if (event == EVENT_CLOSE) HidePanel(logPanelHandle);
    return 0;
}

int panelHelpCB(int, int event, void*, int, int) {
    if (event == EVENT_CLOSE) HidePanel(helpPanelHandle);
    return 0;
}

int buttonShowCommunicationLog(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // Beside the window it belongs to, with its newest line in view.
    DisplayPanelBeside(logPanelHandle, panelHandle);
    ScrollTextBoxToEnd(logPanelHandle, LOG_TEXT);
    return 0;
}

int buttonCloseCommunicationLog(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) HidePanel(logPanelHandle);
    return 0;
}

int buttonClearCommunicationLog(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) logClear();
    return 0;
}

int buttonSaveCommunicationLog(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    char path[4096] = "";
    std::time_t now = std::time(nullptr);
    std::string name = logFileName(now);
    if (FileSelectPopup(lastLogFolder.c_str(), name.c_str(), "*.txt;*.log", "Save Communication Log", VAL_SAVE_BUTTON,
                        0, 0, 1, 1, path, sizeof path) <= 0)
        return 0;
    lastLogFolder = folderOfPath(path);
    std::string text;
    GetTextBoxShownText(logPanelHandle, LOG_TEXT, &text);
    std::string why;
    if (!writeWholeFile(path, validUtf8(logHeading(now) + text), &why)) {
        std::string said = std::string("The log could not be written to ") + path + ": " + why + ".";
        MessagePopup("ventrik GUI Message", said.c_str());
    }
    return 0;
}

int buttonHelp(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) DisplayPanel(helpPanelHandle);
    return 0;
}

int stringFlashHexfile(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_VAL_CHANGED) flashFacts.editedAt = Timer();
    if (event == EVENT_COMMIT) takePathText(panel, control, flashField());
    return 0;
}

int stringEepromHexfile(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_VAL_CHANGED) eepromFacts.editedAt = Timer();
    if (event == EVENT_COMMIT) takePathText(panel, control, eepromField());
    return 0;
}

int buttonSelectFlashHexfile(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT)
        choosePath("Select Flash Hexfile", "*.hex", firmwareDialoguePatterns(false).c_str(), flashField());
    return 0;
}

int buttonSelectEepromHexfile(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT)
        choosePath("Select Eeprom Hexfile", "*.hex;*.eep", firmwareDialoguePatterns(true).c_str(), eepromField());
    return 0;
}

bool fileOffsetOf(const char* setting, uint32_t* address) {
    *address = 0;
    if (parseFirmwareAddress(loadTextSetting(setting), address)) return true;
    *address = 0;
    return false;
}

void showFileChoices(void) {
    for (const HexFileField& file : {flashField(), eepromField()}) {
        showPath(file);
        showFormatChoice(file);
    }
}

int selectFlashFormat(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_VAL_CHANGED) takeFormat(panel, control, flashField());
    return 0;
}

int selectEepromFormat(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_VAL_CHANGED) takeFormat(panel, control, eepromField());
    return 0;
}

int stringFlashOffset(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT) takeOffset(panel, control, flashField());
    return 0;
}

int stringEepromOffset(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT) takeOffset(panel, control, eepromField());
    return 0;
}

int tabs(int, int, int, void*, int, int) { return 0; }
int textCommunicationLog(int, int, int, void*, int, int) { return 0; }
int ledConnectBootloader(int, int, int, void*, int, int) { return 0; }
int buttonReadEeprom(int, int, int, void*, int, int) { return 0; }
