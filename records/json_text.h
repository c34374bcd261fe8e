// JSON text for the run report, through nlohmann/json: strings are always made valid, as
// log lines carry whatever the line delivered (a wrong bootloader's reply, a path in any
// encoding): quotes, backslashes and control bytes below 0x20 are escaped, well-formed
// UTF-8 passes as it is, and each ill-formed part of UTF-8 becomes U+FFFD (as Unicode
// recommends: a sequence cut short counts once, every other stray byte once each).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// A JSON document whose objects keep their keys in the order they were put in.
using Json = nlohmann::ordered_json;

// `bytes` as a quoted JSON string.
std::string jsonString(const std::string& bytes);

// `value` laid out as the README shows the report: two spaces of indent a level, each
// object of plain values (a file, a log line) on one line as {"key": value, ...}, every
// other object and every non-empty array over several lines, and every fractional number
// (all of them are seconds) to the millisecond. Ends with a line end.
std::string jsonLayout(const Json& value);

// `value` on one line, without a line end: {"key": value, ...} and [item, item], fractional
// numbers to the millisecond as in jsonLayout.
std::string jsonLine(const Json& value);
