#include "link/upload.h"

#include <cstring>

#include "image/hex_image.h"
#include "image/record_lines.h"
#include "link/bootloader.h"
#include "platform/runtime.h"

namespace {

int reportTimeout(Reporter& r) {
    r.standardOutputLine("uploadHexLine -> timeout\n");
    r.appendText("uploadHexLine -> timeout.\r\n");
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

bool stopAsked(const UploadContext& u) { return u.abortRequest != nullptr && u.abortRequest->load() != 0; }

Outcome failedLine(Reporter& r, int result, uint32_t acknowledged) {
    r.recordLinesAcknowledged(acknowledged);
    r.appendText(outcomeInfo(Outcome::UploadError).logText);
    return result == kUploadLineFailed ? Outcome::PortFailed : Outcome::UploadError;
}

}  // namespace

int uploadHexLine(const UploadContext& u, const char* line) {
    Delay(u.timings.recordPause);
    int length = static_cast<int>(strlen(line));
    int written = ComWrt(u.port, line, length);
    if (written < 0) return reportLineFailed(u.reporter);
    if (written < length) return reportTimeout(u.reporter);
    char reply[kAcknowledgementReadLimit];
    int count = ComRdTerm(u.port, reply, kAcknowledgementReadLimit, kXON);
    if (count < 0) return reportLineFailed(u.reporter);
    if (ComLastReadOutcome(u.port) == kReadTimeout) return reportTimeout(u.reporter);
    return count % 256;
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
        if (result < 0) return failedLine(r, result, acknowledged);
        ++acknowledged;
        if (recordAddress == 0xFFF0) {
            segment = static_cast<unsigned short>(segment + 0x1000);
            formatSegmentRecordLine(line, segment);
            result = uploadHexLine(u, line);
            if (result < 0) return failedLine(r, result, acknowledged);
            ++acknowledged;
        }
        r.progress(uploadPercentage(k, image->highestAddress));
        if (stopAsked(u)) {
            r.recordLinesAcknowledged(acknowledged);
            r.appendText("Upload stopped on request.\r\n");
            r.appendText(outcomeInfo(Outcome::UploadError).logText);
            return Outcome::Stopped;
        }
    }
    int result = uploadHexLine(u, kEndOfFileRecordLine);
    if (result < 0) return failedLine(r, result, acknowledged);
    r.recordLinesAcknowledged(acknowledged + 1);
    r.appendText(outcomeInfo(Outcome::Done).logText);
    return Outcome::Done;
}
