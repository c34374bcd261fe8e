// A link source naming a private header of the image floor below it.
#include "image/load_support.h"
