// Line settings of an open serial device, kept apart from serial_posix.cpp because the
// Linux termios2 interface (needed for non-standard rates) cannot share a translation
// unit with <termios.h>.
#pragma once

// Raw mode, `dataBits` data bits, no parity, `stopBits` stop bits, no flow control of
// any kind, modem lines left as they are at close, at exactly `baudRate` (BOTHER).
// Returns 0, or -1 when the driver refuses.
int serialConfigureRaw(int fd, long baudRate, int dataBits, int stopBits);

// What the driver holds now: the rate (output speed), data bits, parity ('N','E','O'),
// stop bits and whether any flow control is on. Returns 0 or -1.
struct SerialLineSettings {
    long baudRate;
    int dataBits;
    char parity;
    int stopBits;
    bool hardwareFlowControl;
    bool softwareFlowControl;
    bool raw;
};
int serialReadSettings(int fd, SerialLineSettings* settings);

// Asks a USB-serial driver to pass small replies on at once instead of holding them
// for its latency timer. Silently does nothing where unsupported.
void serialRequestLowLatency(int fd);

// Bytes written but not yet sent by the driver, or -1.
int serialPendingOutput(int fd);
// Bytes received and not yet read, or -1.
int serialPendingInput(int fd);
// Drops unread received bytes. Returns 0 or -1.
int serialFlushInput(int fd);
// Refuses further opens of the device by other programs. Returns 0 or -1.
int serialClaimExclusive(int fd);
// Asserts or releases DTR (`rts` false) or RTS (`rts` true). Returns 0, or -1 with errno
// set (ENOTTY or EINVAL: the driver has no modem lines, as on a pseudo-terminal).
int serialSetModemLine(int fd, bool rts, bool asserted);
