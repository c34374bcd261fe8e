// A station: each port takes one board after another until Ctrl+C. For every board it
// waits until one answers, programs and starts it, shows PASS or FAIL with the counts so
// far, appends the board's record (--records) and waits until the board has gone, so the
// same board is never programmed twice in a row.
//
// Each port's station runs one process per board (the program starts itself with that one
// port, --station and --events-fd): it waits for a board, programs and starts it, waits
// until the board has gone and ends; the parent starts the next only then, after the
// board's record is on the disk. A fault or a crash of one board's process reaches no
// other board. The parent loads and checks the firmware files at the start and whenever
// they change on disk, and hands each board's process the SHA-256 of what it checked: a
// process whose file has changed since sends nothing to its board.
//
// A board's process tells its parent what it does with the event lines of records/port_record.h,
// and two kinds of its own:
//
//   station  STATE DETAIL      what the station of the port does now: "absent" (its port
//                              is not there), "waiting" (asking for a bootloader; sent with
//                              every attempt), "other" (something that is not the ventrik
//                              bootloader answers; DETAIL is the log line that says so),
//                              "unusable" (the port cannot be opened; DETAIL says why),
//                              "present" (the board's session has ended and the station
//                              waits for it to go), "changed" (a board answered, but the
//                              firmware files no longer read as the parent checked them:
//                              the process ends without it, and the parent reads them again)
//   board    SECONDS DEVICE DESCRIPTION SERIAL
//                              a board answered and is taken; SECONDS since the attempt
//                              that found it began; DESCRIPTION and SERIAL of its adapter,
//                              empty when unknown. The events of its session follow, from
//                              the beginning of that attempt on.
#pragma once

#include "app/cli_options.h"
#include "link/board_station.h"
#include "link/session.h"

// Runs the station `o` asks for; `session` is the template of every board's session (its
// port, stop flag and pauses are set for each). In a board's own process (o.eventsFd set)
// it runs that one board instead. Returns the exit status: the first failure's (a board's,
// 6 for a file that became unusable, 74 for records that could not be written), else 130
// when Ctrl+C ended the station; 64 or 6 when it refuses to start.
int runStation(const Options& o, const SessionConfig& session);

// A board's own process: waits for a board on the one port of `o`, programs and starts it,
// waits until it has gone. Returns the board's exit status, or 130 when stopped before a
// board was taken.
int runStationBoard(const Options& o, SessionConfig session);
