// Inside the serial room, POSIX only: a time left before a deadline as ppoll takes it.
#pragma once

#include <ctime>

// `seconds` as a timespec; a deadline already passed (a negative time left) is 0, so the
// wait only looks.
inline timespec secondsToTimespec(double seconds) {
    if (seconds < 0) seconds = 0;
    timespec t;
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
    return t;
}
