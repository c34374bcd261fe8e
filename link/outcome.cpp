/*
 * Keeps what each outcome means to the front ends in one constant table and hands out its rows.
 * The enumerator's value is the row index, so a lookup needs no search, and a compile-time check
 * guards that order. Success is read from the same rows, through the exit status.
 */
#include "link/outcome.h"

namespace {

// Exit statuses may repeat: the three handshake failures share 5, and the outcomes that count as
// success share 0. Rows that switch the LED off leave its colour unchanged. A null logText means
// that the caller must supply the text.
constexpr OutcomeInfo kTable[] = {
    {Outcome::Connected, "Connected", "Connected!", kColorGreen, 1, nullptr, 0, "every requested step succeeded"},
    {Outcome::Disconnected, "Disconnected", "Status", kColorUnchanged, 0, "Disconnecting bootloader.\r\n", 0,
     "every requested step succeeded"},
    {Outcome::Started, "Started", "Status", kColorUnchanged, 0, "Disconnecting bootloader.\r\n", 0,
     "every requested step succeeded"},
    {Outcome::NoPort, "NoPort", "No Port", kColorRed, 1, nullptr, 2, "no port: the serial port cannot be opened"},
    {Outcome::NoBootloader, "NoBootloader", "Timeout", kColorUnchanged, 0, "No bootloader found.\r\n", 3,
     "no bootloader answered (time-out)"},
    {Outcome::Stopped, "Stopped", "Stopped", kColorUnchanged, 0, "No bootloader found.\r\n", 130, "stopped by Ctrl+C"},
    {Outcome::WrongBootloader, "WrongBootloader", "Failed", kColorRed, 1, nullptr, 4,
     "wrong bootloader: the answer was not the ventrik identification"},
    {Outcome::PortFailed, "PortFailed", "Port Error", kColorRed, 1, nullptr, 8,
     "line failed: the serial device failed during the dialogue (unplugged, closed)"},
    {Outcome::Done, "Done", "Done!", kColorGreen, 1, "+\r\nUpload successful!\r\n", 0,
     "every requested step succeeded"},
    {Outcome::FileError, "FileError", "File Error", kColorRed, 1, nullptr, 6,
     "file error: the hex file cannot be read or used; nothing was sent"},
    {Outcome::MemoryError, "MemoryError", "Memory Error", kColorRed, 1,
     "Not enough memory for the hex image; nothing was sent.\r\n", 9, "not enough memory for the hex image"},
    {Outcome::XoffError, "XoffError", "XOFF Error", kColorRed, 1, "Timeout when waiting for XOFF after command.\r\n", 5,
     "handshake failed: the bootloader did not enter programming mode"},
    {Outcome::ModeFail, "ModeFail", "Mode Fail", kColorRed, 1, "Timeout when entering programming mode.\r\n", 5,
     "handshake failed: the bootloader did not enter programming mode"},
    {Outcome::XonError, "XonError", "XON Error", kColorRed, 1, "Timeout when waiting for XON after command.\r\n", 5,
     "handshake failed: the bootloader did not enter programming mode"},
    {Outcome::UploadError, "UploadError", "Upload Error", kColorRed, 1, "Error during upload.\r\n", 7,
     "upload error: a record line went unanswered"},
};

constexpr int kRows = static_cast<int>(sizeof kTable / sizeof kTable[0]);
// The table is indexed by the enumerator: one row per outcome, in enumerator order.
constexpr bool rowsInEnumeratorOrder() {
    // NoPort, for example, has the value 3 and must be row 3; a swapped or skipped row breaks the
    // match.
    for (int i = 0; i < kRows; ++i)
        if (static_cast<int>(kTable[i].outcome) != i) return false;
    // UploadError stands for the last enumerator. One added behind it must take its place here, or
    // the count would not cover the new row.
    return kRows == static_cast<int>(Outcome::UploadError) + 1;
}
static_assert(rowsInEnumeratorOrder(), "one row per outcome, in enumerator order");

}  // namespace

// The index is not checked, so the value must be a real enumerator.
const OutcomeInfo& outcomeInfo(Outcome outcome) { return kTable[static_cast<int>(outcome)]; }

// Giving a failure the exit status 0 would turn it into a success here; Stopped, with 130, does
// not count as one.
bool succeeded(Outcome outcome) { return outcomeInfo(outcome).exitStatus == 0; }

// `count` must not be null. The rows are static, so the caller frees nothing.
const OutcomeInfo* outcomeTable(int* count) {
    *count = kRows;
    return kTable;
}
