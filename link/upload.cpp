#include "link/upload.h"

#include <cstdio>
#include <cstring>

#include "image/hex_image.h"
#include "image/record_lines.h"
#include "link/bootloader.h"
#include "link/line_wait.h"
#include "platform/runtime.h"

namespace {

int reportTimeout(Reporter& r, const ByteWait* wait) {
    r.standardOutputLine("uploadHexLine -> timeout\n");
    r.appendText("uploadHexLine -> timeout.\r\n");
    if (wait != nullptr) reportStrayBytes(r, *wait, "XON");
    return kUploadLineTimeout;
}

int reportLineFailed(Reporter& r) {
    r.appendText("uploadHexLine -> serial port failed.\r\n");
    return kUploadLineFailed;
}

// Progress after block k: the index of the record just acknowledged over the index of
// the last one, as a fraction that need not be whole. It reaches 100 only for some sizes;
// the bar is set to 100 once the end-of-file line is answered.
double uploadPercentage(unsigned k, unsigned highestAddress) {
    return 100.0 * static_cast<double>(k) / (static_cast<double>(highestAddress - 1u) / 16.0);
}

// How an upload that did not end with every line answered is told: the log's last words
// and the cause beside the status.
struct UploadEnd {
    Outcome outcome;
    std::string said;
};

// The line in flight: what it carries, for the log line that names an unanswered one.
struct LineInFlight {
    enum Kind { Data, Segment, EndOfFile } kind;
    uint32_t address;  // a data line's first cell; the first cell of a segment line's segment
};

// "Record line 17 of 20, address 0x0100, had no answer."
std::string unansweredLine(const LineInFlight& line, uint32_t number, uint32_t lines) {
    char what[80];
    if (line.kind == LineInFlight::Data)
        snprintf(what, sizeof what, "address 0x%04X", line.address);
    else if (line.kind == LineInFlight::Segment)
        snprintf(what, sizeof what, "the segment line for address 0x%X", line.address);
    else
        snprintf(what, sizeof what, "the end-of-file line");
    return "Record line " + std::to_string(number) + " of " + std::to_string(lines) + ", " + what + ", had no answer.";
}

UploadEnd failedLine(Reporter& r, int result, const LineInFlight& line, uint32_t acknowledged, uint32_t lines) {
    if (result == kUploadLineStopped) {
        std::string said = "Upload stopped after " + std::to_string(acknowledged) + " of " + std::to_string(lines) +
                           " record lines; the target holds a partial image: program it again.";
        r.appendText(said + "\r\n");
        return {Outcome::Stopped, said};
    }
    r.appendText(outcomeInfo(Outcome::UploadError).logText);
    std::string unanswered = unansweredLine(line, acknowledged + 1, lines);
    r.appendText(unanswered + "\r\n");
    std::string said = outcomeInfo(Outcome::UploadError).logText;
    said.resize(said.size() - 2);  // without its "\r\n"
    return {result == kUploadLineFailed ? Outcome::PortFailed : Outcome::UploadError, said + " " + unanswered};
}

// One more line answered: the front ends keep the count as it goes, so a run that ends
// abruptly still tells how far it got.
void answered(Reporter& r, uint32_t* acknowledged) { r.recordLinesAcknowledged(++*acknowledged); }

Outcome ended(const UploadEnd& end, std::string* cause) {
    if (cause != nullptr) *cause = end.said;
    return end.outcome;
}

}  // namespace

int uploadHexLine(const UploadContext& u, const char* line) {
    if (stopRequested(u.abortRequest)) return kUploadLineStopped;
    Delay(u.timings.recordPause);
    if (stopRequested(u.abortRequest)) return kUploadLineStopped;
    int length = static_cast<int>(strlen(line));
    int written = ComWrt(u.port, line, length);
    if (written < 0) return reportLineFailed(u.reporter);
    if (written < length) return reportTimeout(u.reporter, nullptr);
    ByteWait reply = awaitByte(LineWait{u.port, u.timings.portTimeout, u.baudrate, u.abortRequest}, kXON);
    switch (reply.end) {
        case WaitEnd::Arrived: return static_cast<int>(reply.strayBytes % 256);
        case WaitEnd::Stopped: return kUploadLineStopped;
        case WaitEnd::LineFailed: return reportLineFailed(u.reporter);
        case WaitEnd::TimedOut: break;
    }
    return reportTimeout(u.reporter, &reply);
}

Outcome uploadImage(const UploadContext& u, const HexImage* image, std::string* cause) {
    Reporter& r = u.reporter;
    if (image->highestAddress > kUploadAddressLimit) {
        char said[160];
        snprintf(said, sizeof said,
                 "The image ends at 0x%X, beyond the 0x%X bytes the record lines can address; nothing was sent.",
                 image->highestAddress, kUploadAddressLimit);
        r.logText("%s\r\n", said);
        return ended({Outcome::UploadError, said}, cause);
    }
    const uint32_t lines = recordLineCount(image->highestAddress);
    r.ledLabel("Uploading");
    r.appendText("Uploading hex file to bootloader:\r\n");
    r.uploadStarted(lines);
    unsigned short segment = 0;
    uint32_t acknowledged = 0;
    char line[kDataRecordLineLength + 1];
    for (unsigned k = 0; 16u * k < image->highestAddress; ++k) {
        unsigned a = 16u * k;
        unsigned short recordAddress = static_cast<unsigned short>(a % 0x10000u);
        formatDataRecordLine(line, recordAddress, image->bytes + a);
        int result = uploadHexLine(u, line);
        if (result < 0) return ended(failedLine(r, result, {LineInFlight::Data, a}, acknowledged, lines), cause);
        answered(r, &acknowledged);
        if (recordAddress == 0xFFF0) {
            segment = static_cast<unsigned short>(segment + 0x1000);
            formatSegmentRecordLine(line, segment);
            result = uploadHexLine(u, line);
            LineInFlight segmentLine{LineInFlight::Segment, segment * 16u};
            if (result < 0) return ended(failedLine(r, result, segmentLine, acknowledged, lines), cause);
            answered(r, &acknowledged);
        }
        r.progress(uploadPercentage(k, image->highestAddress));
    }
    int result = uploadHexLine(u, kEndOfFileRecordLine);
    if (result < 0) return ended(failedLine(r, result, {LineInFlight::EndOfFile, 0}, acknowledged, lines), cause);
    answered(r, &acknowledged);
    // Every line is in: whatever the formula showed for the last block, the bar is full.
    r.progress(100.0);
    r.appendText(outcomeInfo(Outcome::Done).logText);
    return ended({Outcome::Done, ""}, cause);
}
