/*
 * Translates between LineSettings and the kernel's termios2 flags, reading or writing them with
 * one ioctl each. Both public functions return false when an ioctl fails.
 */
#include "sim/sim_line_settings.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace ventrik_sim {
namespace {

int dataBitsOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
        case CS5: return 5;
        case CS6: return 6;
        case CS7: return 7;
        default: return 8;
    }
}

tcflag_t sizeFlagOf(int dataBits) {
    switch (dataBits) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        default: return CS8;
    }
}

char parityOf(tcflag_t cflag) {
    // PARODD has meaning only with PARENB set, so it is tested second.
    if (!(cflag & PARENB)) return 'N';
    return (cflag & PARODD) ? 'O' : 'E';
}

tcflag_t parityFlagsOf(char parity) {
    if (parity == 'E') return PARENB;
    if (parity == 'O') return PARENB | PARODD;
    return 0;
}

}  // namespace

bool readLineSettingsOf(int fd, LineSettings* settings) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    settings->baud = static_cast<long>(tio.c_ospeed);
    settings->dataBits = dataBitsOf(tio.c_cflag);
    settings->parity = parityOf(tio.c_cflag);
    settings->stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    return true;
}

bool applyRawLineSettings(int fd, const LineSettings& settings) {
    struct termios2 tio {};
    // Starting from the current settings preserves the control flags and characters not changed
    // below.
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    // Clearing the input flags also turns off XON/XOFF handling and CR translation in the tty, so
    // those bytes reach the reader as data.
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    // Size and speed are multi-bit fields; without clearing them, CS7 ORed onto an old CS8 would
    // remain CS8.
    tio.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= BOTHER | CREAD | CLOCAL | sizeFlagOf(settings.dataBits) | parityFlagsOf(settings.parity) |
                   (settings.stopBits == 2 ? CSTOPB : 0);
    // A blocking read waits for at least one byte, without a timeout.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tio.c_ispeed = static_cast<speed_t>(settings.baud);
    tio.c_ospeed = static_cast<speed_t>(settings.baud);
    return ioctl(fd, TCSETS2, &tio) == 0;
}

}  // namespace ventrik_sim
