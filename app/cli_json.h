// JSON text for the run report. Log lines carry whatever the line delivered (a wrong
// bootloader's reply, a path in any encoding), so strings are always made valid: quotes,
// backslashes and control bytes are escaped, and each byte that does not belong to a
// well-formed UTF-8 sequence becomes U+FFFD.
#pragma once

#include <string>

// Appends `bytes` to `out` as a quoted JSON string.
void appendJsonString(std::string& out, const std::string& bytes);

std::string jsonString(const std::string& bytes);
