/*
 * Port list hint for POSIX systems, where links named ports/comN add ports.
 */
#include "ui/panel_hints.h"

const char* portListHint() {
    return "Serial ports present now; the list is refreshed every 2 seconds while no bootloader is connected. "
           "A link ports/comN in the settings folder adds a port.";
}
