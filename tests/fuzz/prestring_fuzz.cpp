// fuzz-link: ventrik_gui_logic
// Feeds arbitrary text to the pre-string's hex decoding and checks what must always hold:
// no zero byte, at most one byte per two characters, and a lossless trip through the
// hex view.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/prestring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // The entry field holds text up to its first zero byte.
    text = text.substr(0, text.find('\0'));
    std::string bytes = preStringFromHexText(text);
    if (bytes.find('\0') != std::string::npos) abort();
    if (bytes.size() > (text.size() + 1) / 2) abort();
    if (preStringFromHexText(preStringHexText(bytes)) != bytes) abort();
    return 0;
}
