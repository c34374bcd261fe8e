#include "link/upload.h"

#include <cstdio>
#include <cstring>

#include "settings/app_state.h"
#include "image/hex_image.h"
#include "image/record_lines.h"
#include "link/bootloader.h"
#include "platform/runtime.h"
#include "ui/status_display.h"

namespace {

int reportTimeout() {
    printf("uploadHexLine -> timeout\n");
    fflush(stdout);
    logAppendText("uploadHexLine -> timeout.\r\n");
    return kUploadLineTimeout;
}

int reportLineFailed() {
    logAppendText("uploadHexLine -> serial port failed.\r\n");
    return kUploadLineFailed;
}

// Progress after block k: the index of the record just acknowledged over the index of
// the last one, as a fraction that need not be whole.
double uploadPercentage(unsigned k, unsigned highestAddress) {
    return 100.0 * static_cast<double>(k) / (static_cast<double>(highestAddress - 1u) / 16.0);
}

bool refuseUnaddressableImage(const HexImage* image) {
    if (image->highestAddress <= kUploadAddressLimit) return false;
    char text[160];
    snprintf(text, sizeof text,
             "The image ends at 0x%X, beyond the 0x%X bytes the record lines can address; nothing was sent.\r\n",
             image->highestAddress, kUploadAddressLimit);
    logAppendText(text);
    finishProgrammingRun(kColorRed, "Upload Error");
    return true;
}

}  // namespace

int uploadHexLine(const char* line) {
    Delay(kRecordPause);
    int length = static_cast<int>(strlen(line));
    int written = ComWrt(selectedComPort, line, length);
    if (written < 0) return reportLineFailed();
    if (written < length) return reportTimeout();
    char reply[kAcknowledgementReadLimit];
    int count = ComRdTerm(selectedComPort, reply, kAcknowledgementReadLimit, kXON);
    if (count < 0) return reportLineFailed();
    if (ComLastReadOutcome(selectedComPort) == kReadTimeout) return reportTimeout();
    return count % 256;
}

int uploadImage(const HexImage* image) {
    if (refuseUnaddressableImage(image)) return -1;
    ledSetLabel("Uploading");
    logAppendText("Uploading hex file to bootloader:\r\n");
    unsigned short segment = 0;
    bool failed = false;
    char line[kDataRecordLineLength + 1];
    for (unsigned k = 0; 16u * k < image->highestAddress && !failed; ++k) {
        unsigned a = 16u * k;
        unsigned short recordAddress = static_cast<unsigned short>(a % 0x10000u);
        formatDataRecordLine(line, recordAddress, image->bytes + a);
        if (uploadHexLine(line) < 0) {
            failed = true;
            break;
        }
        if (recordAddress == 0xFFF0) {
            segment = static_cast<unsigned short>(segment + 0x1000);
            formatSegmentRecordLine(line, segment);
            if (uploadHexLine(line) < 0) {
                failed = true;
                break;
            }
        }
        progressBarSetPercentage(uploadPercentage(k, image->highestAddress));
        if (uploadStopRequest.load()) {
            logAppendText("Upload stopped on request.\r\n");
            failed = true;
        }
    }
    if (!failed && uploadHexLine(kEndOfFileRecordLine) < 0) failed = true;
    if (failed) {
        logAppendText("Error during upload.\r\n");
        finishProgrammingRun(kColorRed, "Upload Error");
    } else {
        logAppendText("+\r\nUpload successful!\r\n");
        finishProgrammingRun(kColorGreen, "Done!");
    }
    return 0;
}
