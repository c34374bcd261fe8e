// The command line loads and checks every firmware file of a run before it opens the
// port: a file that cannot be used ends the run at once, with nothing sent and no
// bootloader waited for.
#pragma once

#include "app/cli_session.h"
#include "app/cli_unique_board.h"
#include "link/outcome.h"
#include "link/session.h"

// Checks the flash and the EEPROM file of `c` (each that is set) as `files` holds them,
// loaded as their runs load them, with the board's value placed where it has one.
// Returns Connected when both can be used, and logs nothing then. Otherwise logs the
// failure as a run would have logged it (the loading line, why, the LED's status) and
// returns its outcome: FileError, MemoryError, or Stopped once c.abortRequest was set.
Outcome checkFilesBeforeOpening(const SessionConfig& c, BoardFiles& files, const std::optional<BoardValue>& value,
                                CliReporter& r);
