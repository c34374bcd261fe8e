// What the records' tests share with the processes they start (records_test_main.cpp).
#pragma once

#include <string>

// The scheme's words the stations' counter file is made for.
constexpr const char* kStationSequence = "dec 6 from 1000 step 1";

// Appends `count` live events of port `port` to `path`, one write each; 0 when all went.
int appendEvents(const std::string& path, int count, int port);
