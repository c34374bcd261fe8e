/*
 * Holds the selectable baud rates in one table and derives their count from the array's own size.
 */
#include "link/baud_rates.h"

const BaudrateEntry BaudrateTable[] = {{500000, 0}, {250000, 0}, {230400, 1}, {125000, 0}, {115200, 1},
                                       {76800, 1},  {64000, 0},  {62500, 0},  {57600, 1},  {38400, 1},
                                       {32000, 0},  {28800, 1},  {19200, 1},  {16000, 0},  {14400, 1},
                                       {9600, 1},   {4800, 1},   {2400, 1},   {0, 0}};

// The closing zero entry is subtracted: 19 entries give 18 rates.
int baudrateCount() { return static_cast<int>(sizeof BaudrateTable / sizeof BaudrateTable[0]) - 1; }
