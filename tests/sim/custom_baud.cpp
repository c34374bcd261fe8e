// Kernel termios2 lives here alone: its header clashes with <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include "tests/sim/tool_port.h"

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace ventrik_sim_test {

// Changes speed and framing in the settings read back first, so the raw mode set by ToolPort
// survives. False if either ioctl fails.
bool setCustomLine(int fd, long baud, int dataBits, char parity, int stopBits) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    tio.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | PARENB | PARODD | CSTOPB);
    // BOTHER makes the kernel take the rate from c_ospeed, which allows values such as 31250.
    tio.c_cflag |= BOTHER | (dataBits == 7 ? CS7 : CS8);
    if (parity != 'N') tio.c_cflag |= PARENB | (parity == 'O' ? PARODD : 0);
    if (stopBits == 2) tio.c_cflag |= CSTOPB;
    tio.c_ispeed = tio.c_ospeed = static_cast<speed_t>(baud);
    return ioctl(fd, TCSETS2, &tio) == 0;
}

}  // namespace ventrik_sim_test
