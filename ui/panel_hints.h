// The hints of the panels that speak of the system's own ports. The file that gives them
// (panel_hints_posix.cpp or panel_hints_windows.cpp) is chosen in CMake.
#pragma once

// The port list's hint: where its ports come from, and how another one is added.
const char* portListHint();
