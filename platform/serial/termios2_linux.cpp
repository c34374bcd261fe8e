// Linux line settings through termios2, so that any rate (250000, 500000, ...) can be
// set exactly. <asm/termbits.h> clashes with glibc's <termios.h> and <sys/ioctl.h>,
// hence this file includes neither.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <asm/termios.h>
#include <linux/serial.h>

#include "platform/serial/serial_line.h"

// Declared by hand because the header that normally declares it cannot be included here.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace {

tcflag_t dataBitsFlag(int dataBits) {
    switch (dataBits) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        default: return CS8;
    }
}

void makeRaw(struct termios2* t) {
    t->c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    t->c_iflag |= IGNPAR;
    t->c_oflag &= ~OPOST;
    t->c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t->c_cc[VMIN] = 1;  // with O_NONBLOCK: EAGAIN when empty, 0 only on hang-up
    t->c_cc[VTIME] = 0;
}

}  // namespace

int serialConfigureRaw(int fd, long baudRate, int dataBits, int stopBits) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return -1;
    makeRaw(&t);
    // The size and rate fields hold several bits each, so the old value must be cleared before a
    // new one is ORed in. With HUPCL off, the last close does not drop the modem lines.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL | CBAUD | (CBAUD << IBSHIFT));
    // BOTHER makes the kernel take the rate as a plain number from c_ispeed and c_ospeed; CLOCAL
    // makes it ignore carrier detect.
    t.c_cflag |= dataBitsFlag(dataBits) | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
    if (stopBits == 2) t.c_cflag |= CSTOPB;
    t.c_ispeed = static_cast<speed_t>(baudRate);
    t.c_ospeed = static_cast<speed_t>(baudRate);
    if (ioctl(fd, TCSETS2, &t) != 0) return -1;
    // Reads back what was applied; a -1 from here on leaves the new settings in place.
    struct termios2 check;
    if (ioctl(fd, TCGETS2, &check) != 0) return -1;
    // A driver that cannot make the rate rounds it; more than 2 % off would garble the
    // line, so it counts as refused.
    long actual = static_cast<long>(check.c_ospeed);
    long difference = actual > baudRate ? actual - baudRate : baudRate - actual;
    // For 115200, an actual 117647 is 2447 off, and 2447 * 50 = 122350 exceeds 115200: refused.
    // 113636 is 1564 off, giving 78200: accepted.
    return difference * 50 > baudRate ? -1 : 0;
}

int serialReadSettings(int fd, SerialLineSettings* s) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return -1;
    s->baudRate = static_cast<long>(t.c_ospeed);
    switch (t.c_cflag & CSIZE) {
        case CS5: s->dataBits = 5; break;
        case CS6: s->dataBits = 6; break;
        case CS7: s->dataBits = 7; break;
        default: s->dataBits = 8; break;
    }
    s->parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? 'O' : 'E') : 'N';
    s->stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    s->hardwareFlowControl = (t.c_cflag & CRTSCTS) != 0;
    s->softwareFlowControl = (t.c_iflag & (IXON | IXOFF)) != 0;
    s->raw = !(t.c_lflag & (ICANON | ECHO | ISIG)) && !(t.c_oflag & OPOST);
    return 0;
}

// Best effort: where the driver does not answer TIOCGSERIAL, nothing changes and the caller is not
// told.
void serialRequestLowLatency(int fd) {
    struct serial_struct info;
    if (ioctl(fd, TIOCGSERIAL, &info) != 0) return;
    if (info.flags & ASYNC_LOW_LATENCY) return;
    info.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &info);
}

int serialPendingOutput(int fd) {
    int pending = 0;
    return ioctl(fd, TIOCOUTQ, &pending) == 0 ? pending : -1;
}

int serialPendingInput(int fd) {
    int pending = 0;
    return ioctl(fd, TIOCINQ, &pending) == 0 ? pending : -1;
}

int serialFlushInput(int fd) { return ioctl(fd, TCFLSH, TCIFLUSH) == 0 ? 0 : -1; }

// Later opens of the device then fail with EBUSY, except for a privileged process; descriptors
// already open keep working.
int serialClaimExclusive(int fd) { return ioctl(fd, TIOCEXCL) == 0 ? 0 : -1; }

int serialSetModemLine(int fd, bool rts, bool asserted) {
    int bits = rts ? TIOCM_RTS : TIOCM_DTR;
    // TIOCMBIS and TIOCMBIC touch just the bits passed, so the other line keeps its state.
    return ioctl(fd, asserted ? TIOCMBIS : TIOCMBIC, &bits) == 0 ? 0 : -1;
}
