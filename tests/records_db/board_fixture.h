// A board's record as a station would make it at the board's end, for the records' tests.
#pragma once

#include <cstdio>
#include <string>

#include "records/records_store.h"

// Fills a whole record with fixed values, so two calls with the same arguments give equal records.
// Only the identity, the pass or fail fields and the unique data vary.
inline BoardRecord boardRecord(const StartedBoard& started, const std::string& station, unsigned long long board,
                               bool passes) {
    BoardRecord r;
    r.id = started.id;
    r.station = station;
    r.host = "pc-1";
    r.board = board;
    r.started = "2026-12-16T08:00:00.000Z";
    r.ended = "2026-12-16T08:00:02.242Z";
    r.port.number = 33;
    r.port.device = "/dev/ttyUSB0";
    r.port.description = "FT232R USB UART";
    r.port.serialNumber = "A1B2C3";
    r.port.bootloaderVersion = "1.3";
    FileRecord f;
    f.memory = "flash";
    f.path = "app.hex";
    f.format = "Intel HEX";
    f.fileSize = 848;
    f.highestAddress = 304;
    f.sentBytes = 304;
    f.recordLines = 20;
    f.recordLinesSent = passes ? 20 : 0;
    f.sha256 = "632e9a0046f7a1d196ec2c96d94dca16f8cc7d2e7724072857a6fbbb738d0efb";
    r.port.files.push_back(f);
    r.port.log = {{0.0, "Port COM33 is /dev/ttyUSB0."}, {1.199, passes ? "Upload successful!" : "XOFF Error"}};
    r.port.finished = true;
    r.port.outcome = passes ? "Started" : "XoffError";
    r.port.exitStatus = passes ? 0 : 5;
    r.port.durationSeconds = 2.242;
    // A board started without a reservation gets no unique data.
    if (started.reservation) {
        uint64_t place = started.reservation->place;
        char value[16], bytes[16];
        // Place 9 gives the value 000010 and the bytes 0000000a: the same number, place + 1, in
        // decimal and in hex.
        snprintf(value, sizeof value, "%06llu", static_cast<unsigned long long>(place + 1));
        snprintf(bytes, sizeof bytes, "%08llx", static_cast<unsigned long long>(place + 1));
        r.port.uniqueData = UniqueDataRecord{"eeprom", 0x10, value, bytes, place, started.reservation->id};
    }
    r.port.recordPauseMs = 2;
    r.port.job = JobRecord{"Förderband job", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"};
    return r;
}
