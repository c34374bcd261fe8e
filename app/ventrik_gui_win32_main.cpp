// main() of the window program on Windows: brings up the Win32 toolkit for the entry
// procedure.
//   ventrik_gui.exe [--simulator]
// --simulator lists a simulated bootloader among the ports, to try the tool without a
// board.
#include <string>
#include <vector>

#include "app/help_text_windows.h"
#include "app/simulated_port.h"
#include "app/ventrik_gui.h"
#include "platform/system/process.h"
#include "platform/toolkit/toolkit_win32.h"

namespace {

int initialiseWin32(int, char*[]) { return InitWin32Toolkit(); }

}  // namespace

int main(int argc, char* argv[]) {
    // The entry procedure keeps the arguments it does not know; they arrive in UTF-8.
    std::vector<std::string> given = programArguments(argc, argv);
    std::vector<std::string> kept;
    for (size_t i = 0; i < given.size(); ++i) {
        if (i > 0 && given[i] == "--simulator") {
            setSuggestedComPort(startSimulatedPort());
            continue;
        }
        kept.push_back(given[i]);
    }
    std::vector<char*> arguments;
    for (std::string& argument : kept) arguments.push_back(&argument[0]);
    arguments.push_back(nullptr);
    setToolkitInitialiser(initialiseWin32);
    setHelpText(kHelpTextWindows);
    int result = ventrikGuiMain(static_cast<int>(arguments.size()) - 1, arguments.data());
    ShutdownWin32Toolkit();
    stopSimulatedPort();
    return result;
}
