#include <signal.h>
#include <unistd.h>

#include "tests/platform/system_test_os.h"

const char* nullDevicePath() { return "/dev/null"; }

void prepareStopRequestToSelf() {}

void sendStopRequestToSelf() { kill(getpid(), SIGTERM); }
