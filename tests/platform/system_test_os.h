// What the tests of platform/system need that each system names its own way; one file per
// system, chosen in CMake.
#pragma once

// A device every system has, as a path ("/dev/null"; "NUL").
const char* nullDevicePath();

// Makes this process able to receive a stop request sent by sendStopRequestToSelf; call
// before installStopHandler.
void prepareStopRequestToSelf();

// Sends this process one stop request the way its system does (POSIX: SIGTERM; Windows:
// the named event a parent would set).
void sendStopRequestToSelf();

// True while the process `id` runs (one that has ended and was not yet reaped counts as
// ended).
bool processRunning(long id);
