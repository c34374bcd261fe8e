// What the records' tests share with the processes they start (records_test_main.cpp).
#pragma once

#include <string>

// The scheme's words the stations' counter file is made for.
constexpr const char* kStationSequence = "dec 6 from 1000 step 1";
