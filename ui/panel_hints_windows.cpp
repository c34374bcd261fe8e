#include "ui/panel_hints.h"

const char* portListHint() {
    return "The COM ports Windows has now, numbered as in Device Manager (\"Ports (COM & LPT)\"); the list is "
           "refreshed every 2 seconds while no bootloader is connected. A file ports\\comN in the settings folder "
           "holding an rfc2217:// address adds a port on the network.";
}
