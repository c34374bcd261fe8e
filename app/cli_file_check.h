// The command line loads and checks every firmware file of a run before it opens the
// port: a file that cannot be used ends the run at once, with nothing sent and no
// bootloader waited for.
#pragma once

#include "app/cli_session.h"
#include "link/outcome.h"
#include "link/session.h"

// Loads the flash and the EEPROM file of `c` (each that is set) as their runs will load
// them. Returns Connected when both can be used, and logs nothing then. Otherwise logs
// the failure as a run would have logged it (the loading line, why, the LED's status) and
// returns its outcome: FileError, MemoryError, or Stopped once c.abortRequest was set.
Outcome checkFilesBeforeOpening(const SessionConfig& c, CliReporter& r);
