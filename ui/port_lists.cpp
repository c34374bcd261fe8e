#include "ui/port_lists.h"

#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/toolkit/toolkit.h"
#include "settings/app_state.h"
#include "ui/modify_controls.h"
#include "ui/panel_callbacks.h"
#include "ui/ventrik_gui_ids.h"

const BaudrateEntry BaudrateTable[] = {{500000, 0}, {250000, 0}, {230400, 1}, {125000, 0}, {115200, 1},
                                       {76800, 1},  {64000, 0},  {62500, 0},  {57600, 1},  {38400, 1},
                                       {32000, 0},  {28800, 1},  {19200, 1},  {16000, 0},  {14400, 1},
                                       {9600, 1},   {4800, 1},   {2400, 1},   {0, 0}};

namespace {

struct Item {
    std::string label;
    int value;
    bool operator==(const Item& other) const { return label == other.label && value == other.value; }
};

std::string portLabel(const ComPortInfo& port) {
    std::string label = "COM" + std::to_string(port.number) + "  " + port.device;
    if (!port.description.empty()) label += "  " + port.description;
    return label;
}

// The ports present, and the chosen port where it is missing: the list always holds the
// port a connection attempt would open.
std::vector<Item> portItems(const std::vector<ComPortInfo>& ports) {
    std::vector<Item> items;
    bool chosenListed = selectedComPort <= 0;
    for (const ComPortInfo& port : ports) {
        if (!chosenListed && port.number > selectedComPort) {
            items.push_back({"COM" + std::to_string(selectedComPort) + "  (not present)", selectedComPort});
            chosenListed = true;
        }
        if (port.number == selectedComPort) chosenListed = true;
        items.push_back({portLabel(port), port.number});
    }
    if (!chosenListed) items.push_back({"COM" + std::to_string(selectedComPort) + "  (not present)", selectedComPort});
    return items;
}

std::vector<Item> listedItems(int control) {
    std::vector<Item> items;
    int count = 0;
    GetNumListItems(tabPanelHandle, control, &count);
    for (int i = 0; i < count; ++i) {
        char label[600] = "";
        int value = 0;
        GetLabelFromIndex(tabPanelHandle, control, i, label, sizeof label);
        GetValueFromIndex(tabPanelHandle, control, i, &value);
        items.push_back({label, value});
    }
    return items;
}

// Shows `items` with the one whose value is `chosen` selected (none: no selection). The
// list is rebuilt only when its items differ, so an unchanged list keeps its state.
void showItems(int control, const std::vector<Item>& items, int chosen) {
    if (listedItems(control) != items) {
        ClearListCtrl(tabPanelHandle, control);
        for (size_t i = 0; i < items.size(); ++i)
            InsertListItem(tabPanelHandle, control, static_cast<int>(i), items[i].label.c_str(), items[i].value);
    }
    int selection = -1;
    for (size_t i = 0; i < items.size() && selection < 0; ++i)
        if (items[i].value == chosen) selection = static_cast<int>(i);
    int shown = -1;
    GetCtrlIndex(tabPanelHandle, control, &shown);
    if (shown != selection) SetCtrlIndex(tabPanelHandle, control, selection);
}

// The rate in use as an item of its own when the list does not offer it: a non-standard
// rate with those hidden, or a rate from the settings file that the table lacks.
Item rateInUseItem(int* tableIndex) {
    *tableIndex = -1;
    for (int i = 0; BaudrateTable[i].rate != 0; ++i)
        if (BaudrateTable[i].rate == selectedBaudrate) *tableIndex = i;
    std::string label =
        std::to_string(selectedBaudrate) + (*tableIndex >= 0 ? "  (non-standard)" : "  (not in the list)");
    return {label, *tableIndex};
}

int selectedBaudrateFromList() {
    int index = 0;
    if (GetCtrlVal(tabPanelHandle, CTRL_SELECT_BAUDRATE, &index) < 0) return -1;
    if (index < 0 || index >= static_cast<int>(sizeof BaudrateTable / sizeof BaudrateTable[0]) - 1) return -1;
    return BaudrateTable[index].rate;
}

}  // namespace

void fillBaudrateList(unsigned char showNonStandard) {
    std::vector<Item> items;
    bool inUseOffered = false;
    for (int i = 0; BaudrateTable[i].rate != 0; ++i) {
        if (BaudrateTable[i].standard != 1 && showNonStandard != 1) continue;
        items.push_back({std::to_string(BaudrateTable[i].rate), i});
        inUseOffered = inUseOffered || BaudrateTable[i].rate == selectedBaudrate;
    }
    int chosen = -1;
    if (inUseOffered) {
        for (const Item& item : items)
            if (BaudrateTable[item.value].rate == selectedBaudrate) chosen = item.value;
    } else {
        int tableIndex = -1;
        Item inUse = rateInUseItem(&tableIndex);
        // Highest rate first, as the list runs.
        size_t at = 0;
        while (at < items.size() && BaudrateTable[items[at].value].rate > selectedBaudrate) ++at;
        items.insert(items.begin() + static_cast<long>(at), inUse);
        chosen = inUse.value;
    }
    showItems(CTRL_SELECT_BAUDRATE, items, chosen);
    applyElementLock();
}

void fillComPortList(void) {
    std::vector<ComPortInfo> ports = ListComPorts();
    // A station's port comes and goes with its boards: the choice stays, and so does Stop.
    if (ports.empty() && !boardRunActive) {
        selectedComPort = 0;
        enableConnect(0);
    }
    showItems(CTRL_SELECT_COM_PORT, portItems(ports), selectedComPort);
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
    showHexFileFacts();
    return 0;
}

int selectInitialBaudrate(int, int, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED) return 0;
    int rate = selectedBaudrateFromList();
    if (rate > 0) selectedBaudrate = rate;
    showHexFileFacts();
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
    // A session of the user's own freezes the list; a board run's list shows the station's
    // port as it comes and goes, present while its board is programmed.
    if (bootloaderConnected && !boardRunActive) return 0;
    // An open list is left alone: the user is choosing in it.
    int open = 0;
    GetCtrlAttribute(tabPanelHandle, CTRL_SELECT_COM_PORT, ATTR_LIST_OPEN, &open);
    if (!open) fillComPortList();
    return 0;
}

void fillResetLineList(void) {
    ClearListCtrl(tabPanelHandle, CTRL_SELECT_RESET_LINE);
    // Beside the label "Reset via:".
    const char* labels[] = {"none", "DTR line", "RTS line"};
    for (int line = 0; line < 3; ++line) InsertListItem(tabPanelHandle, CTRL_SELECT_RESET_LINE, -1, labels[line], line);
    // A value from a hand-edited file that names no line shows, and means, none.
    if (resetTargetLine < 0 || resetTargetLine > 2) resetTargetLine = 0;
    SetCtrlVal(tabPanelHandle, CTRL_SELECT_RESET_LINE, resetTargetLine);
}

int selectResetLine(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED) return 0;
    int line = 0;
    if (GetCtrlVal(panel, control, &line) >= 0) resetTargetLine = line;
    return 0;
}
