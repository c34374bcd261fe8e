#pragma once
// Reads and sets serial line parameters through the Linux termios2 interface,
// which carries arbitrary baud rates (BOTHER). Kept apart from <termios.h>
// users because the kernel and libc headers clash.

namespace ventrik_sim {

struct LineSettings {
    long baud = 0;
    int dataBits = 8;
    char parity = 'N';  // 'N', 'E' or 'O'
    int stopBits = 1;
};

// On a pty master this reports the slave's settings, as the tool set them.
bool readLineSettingsOf(int fd, LineSettings* settings);

// Raw mode with the given framing and any baud rate.
bool applyRawLineSettings(int fd, const LineSettings& settings);

}  // namespace ventrik_sim
