// Many ports at once. Each port runs in its own process: the program starts itself once
// per port (platform/system/process.h) with that one port, the same other options and an
// events channel, so that one board's fault, hang or crash never reaches another's
// session. A child tells its run as event lines on that channel (the protocol is in
// records/port_record.h); whatever else it prints (standard output and error) comes up a second
// pipe and is kept as log lines of its port.
//
// The parent waits on all children's pipes in one wait. On a terminal it shows a table
// with one row per port, redrawn at most ten times a second; otherwise each log line goes
// out whole, prefixed with its port ("COM33: ..."). A stop request (Ctrl+C, SIGTERM) is
// passed on to every child, which stops, closes its port and ends with 130; a second one
// kills the children still running.
#pragma once

#include <cstdio>
#include <vector>

#include "app/cli_live_events.h"
#include "app/cli_options.h"
#include "app/cli_ports.h"
#include "app/cli_unique_board.h"
#include "records/port_record.h"

// Runs `o` on every port of `ports` at once, shows the run on `human`, and leaves one
// record per port in `records`, in the order given. Each port's board gets its value of
// `values` where it has one. Returns 0 when every port succeeded, else the exit status
// of the first port in that order that failed. Live events go to `events` (null: none).
int runPortsConcurrently(const Options& o, const std::vector<PortTarget>& ports,
                         const std::vector<std::optional<BoardValue>>& values, FILE* human, EventWriter* events,
                         std::vector<PortRecord>* records);
