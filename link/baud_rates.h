// The baud rates the tool offers for the line to the bootloader, which adapts to any of
// them from the autobaud byte: the window's list and the page's list are made from this
// one table (the page's by web/page_data.cpp).
#pragma once

#include <cstdint>

struct BaudrateEntry {
    int32_t rate;
    uint8_t standard;  // 1: always offered; 0: only with non-standard rates on
};

// Highest rate first, ended by the rate 0. A list item's value is its index here.
extern const BaudrateEntry BaudrateTable[];

// The rates in BaudrateTable, its ending 0 not counted.
int baudrateCount();
