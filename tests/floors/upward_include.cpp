// A link source naming the window floor above it.
#include "ui/status_display.h"
