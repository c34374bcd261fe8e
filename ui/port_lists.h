// The port list (the serial ports present, refreshed every 2 s while no session is
// open, or a board run goes on, and the list is not open) and the baud-rate list (standard rates, the non-standard ones
// on request).
#pragma once

#include <cstdint>

struct BaudrateEntry {
    int32_t rate;
    uint8_t standard;  // 1: always offered; 0: only with non-standard rates on
};

// Highest rate first, ended by the rate 0. A list item's value is its index here.
extern const BaudrateEntry BaudrateTable[];

// Fills the reset choice ("Reset via:" none / DTR line / RTS line) and selects resetTargetLine.
void fillResetLineList(void);

// Rebuilds the baud list; non-standard rates are offered when showNonStandard is 1.
// Selects the item of selectedBaudrate; a rate in use that is not offered gets an item of
// its own ("500000  (non-standard)"), so the list never shows another rate than the one
// a connection would use.
void fillBaudrateList(unsigned char showNonStandard);

// Lists every serial port present ("COM33  /dev/ttyUSB0  FT232R USB UART", value 33),
// and a chosen port that is missing as "COM18  (not present)", and selects
// selectedComPort; with no port chosen nothing is selected. The list is rebuilt only
// when its items changed. With no port at all, selectedComPort becomes 0 and the connect
// button is dimmed, unless a board run goes on (its port comes and goes with its boards).
void fillComPortList(void);

// Callbacks of the two lists, the two switches and the 2-second timer.
int selectComPort(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int selectInitialBaudrate(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int toggleNonStandardBaudrates(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int useHalfDuplexRS485(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int selectResetLine(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int timer2secs(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
