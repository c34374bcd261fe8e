/*
 * Answers the tests' questions with POSIX signals and the /proc files.
 */
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/platform/system_test_os.h"

const char* nullDevicePath() { return "/dev/null"; }

void prepareStopRequestToSelf() {}

void sendStopRequestToSelf() { kill(getpid(), SIGTERM); }

bool processRunning(long id) {
    std::ifstream file("/proc/" + std::to_string(id) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A program's name may itself hold ')', so the last one counts; the state letter follows one
    // space later.
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}
