// A link source naming public headers of the floors below it.
#include "image/hex_image.h"
#include "platform/runtime.h"
#include "records/sha256.h"
