#include "link/upload.h"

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
// the last one, as a fraction that need not be whole.
double uploadPercentage(unsigned k, unsigned highestAddress) {
    return 100.0 * static_cast<double>(k) / (static_cast<double>(highestAddress - 1u) / 16.0);
}

Outcome failedLine(Reporter& r, int result) {
    if (result == kUploadLineStopped) r.appendText("Upload stopped on request.\r\n");
    r.appendText(outcomeInfo(Outcome::UploadError).logText);
    if (result == kUploadLineStopped) return Outcome::Stopped;
    return result == kUploadLineFailed ? Outcome::PortFailed : Outcome::UploadError;
}

// One more line answered: the front ends keep the count as it goes, so a run that ends
// abruptly still tells how far it got.
void answered(Reporter& r, uint32_t* acknowledged) { r.recordLinesAcknowledged(++*acknowledged); }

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

Outcome uploadImage(const UploadContext& u, const HexImage* image) {
    Reporter& r = u.reporter;
    if (image->highestAddress > kUploadAddressLimit) {
        r.logText("The image ends at 0x%X, beyond the 0x%X bytes the record lines can address; nothing was sent.\r\n",
                  image->highestAddress, kUploadAddressLimit);
        return Outcome::UploadError;
    }
    r.ledLabel("Uploading");
    r.appendText("Uploading hex file to bootloader:\r\n");
    unsigned short segment = 0;
    uint32_t acknowledged = 0;
    char line[kDataRecordLineLength + 1];
    for (unsigned k = 0; 16u * k < image->highestAddress; ++k) {
        unsigned a = 16u * k;
        unsigned short recordAddress = static_cast<unsigned short>(a % 0x10000u);
        formatDataRecordLine(line, recordAddress, image->bytes + a);
        int result = uploadHexLine(u, line);
        if (result < 0) return failedLine(r, result);
        answered(r, &acknowledged);
        if (recordAddress == 0xFFF0) {
            segment = static_cast<unsigned short>(segment + 0x1000);
            formatSegmentRecordLine(line, segment);
            result = uploadHexLine(u, line);
            if (result < 0) return failedLine(r, result);
            answered(r, &acknowledged);
        }
        r.progress(uploadPercentage(k, image->highestAddress));
    }
    int result = uploadHexLine(u, kEndOfFileRecordLine);
    if (result < 0) return failedLine(r, result);
    answered(r, &acknowledged);
    r.appendText(outcomeInfo(Outcome::Done).logText);
    return Outcome::Done;
}
