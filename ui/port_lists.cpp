#include "ui/port_lists.h"

#include <string>

#include "settings/app_state.h"
#include "platform/runtime.h"
#include "platform/toolkit.h"
#include "ui/modify_controls.h"
#include "ui/ventrik_gui_ids.h"

const BaudrateEntry BaudrateTable[] = {
    {500000, 0}, {250000, 0}, {230400, 1}, {125000, 0}, {115200, 1}, {76800, 1}, {64000, 0},
    {62500, 0},  {57600, 1},  {38400, 1},  {32000, 0},  {28800, 1},  {19200, 1}, {16000, 0},
    {14400, 1},  {9600, 1},   {4800, 1},   {2400, 1},   {0, 0}};

namespace {

std::string portLabel(const ComPortInfo& port) {
    std::string label = "COM" + std::to_string(port.number) + "  " + port.device;
    if (!port.description.empty()) label += "  " + port.description;
    return label;
}

int selectedBaudrateFromList() {
    int index = 0;
    if (GetCtrlVal(tabPanelHandle, CTRL_SELECT_BAUDRATE, &index) < 0) return -1;
    if (index < 0 || index >= static_cast<int>(sizeof BaudrateTable / sizeof BaudrateTable[0]) - 1) return -1;
    return BaudrateTable[index].rate;
}

}  // namespace

void fillBaudrateList(unsigned char showNonStandard) {
    ClearListCtrl(tabPanelHandle, CTRL_SELECT_BAUDRATE);
    int position = 0;
    int selection = 0;
    for (int i = 0; BaudrateTable[i].rate != 0; ++i) {
        if (BaudrateTable[i].standard != 1 && showNonStandard != 1) continue;
        std::string label = std::to_string(BaudrateTable[i].rate);
        InsertListItem(tabPanelHandle, CTRL_SELECT_BAUDRATE, position, label.c_str(), i);
        if (BaudrateTable[i].rate == selectedBaudrate) selection = position;
        ++position;
    }
    SetCtrlIndex(tabPanelHandle, CTRL_SELECT_BAUDRATE, selection);
    applyElementLock();
}

void fillComPortList(void) {
    std::vector<ComPortInfo> ports = ListComPorts();
    int selection = 0;
    for (size_t position = 0; position < ports.size(); ++position) {
        std::string label = portLabel(ports[position]);
        InsertListItem(tabPanelHandle, CTRL_SELECT_COM_PORT, static_cast<int>(position), label.c_str(),
                       ports[position].number);
        if (ports[position].number == selectedComPort) selection = static_cast<int>(position);
    }
    if (!ports.empty()) SetCtrlIndex(tabPanelHandle, CTRL_SELECT_COM_PORT, selection);
    if (ports.empty()) {
        selectedComPort = 0;
        enableConnect(0);
    }
}

int selectComPort(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED && event != EVENT_LEFT_CLICK) return 0;
    int port = 0;
    // An empty list has no item to take: the choice stays as it was.
    if (GetCtrlVal(panel, control, &port) < 0) return 0;
    selectedComPort = port;
    int rate = selectedBaudrateFromList();
    if (rate > 0) selectedBaudrate = rate;
    enableConnect(1);
    enableBaudrateSelection(1);
    enableProgramFlash(1);
    enableProgramEeprom(1);
    return 0;
}

int selectInitialBaudrate(int, int, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED) return 0;
    int rate = selectedBaudrateFromList();
    if (rate > 0) selectedBaudrate = rate;
    return 0;
}

int toggleNonStandardBaudrates(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    flagNonStandardBaudrates = flagNonStandardBaudrates == 0 ? 1 : 0;
    fillBaudrateList(static_cast<unsigned char>(flagNonStandardBaudrates));
    return 0;
}

int useHalfDuplexRS485(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    flagRS485 = flagRS485 == 0 ? 1 : 0;
    return 0;
}

int timer2secs(int, int, int event, void*, int, int) {
    if (event != EVENT_TIMER_TICK) return 0;
    if (bootloaderConnected) return 0;
    ClearListCtrl(tabPanelHandle, CTRL_SELECT_COM_PORT);
    fillComPortList();
    return 0;
}
