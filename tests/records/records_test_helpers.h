// What the records' tests share with the processes they start (records_test_main.cpp).
#pragma once

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

// The scheme's words the stations' counter file is made for.
constexpr const char* kStationSequence = "dec 6 from 1000 step 1";

// Appends `count` live events of port `port` to `path`, one write each; 0 when all went.
int appendEvents(const std::string& path, int count, int port);

// The README's text between the first fence line `fence` ("```json", "```") after the
// line `heading` and the closing fence; "" when there is none.
inline std::string readmeBlock(const std::string& heading, const std::string& fence) {
    std::ifstream in(VENTRIK_README, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string readme = s.str();
    size_t section = readme.find("\n" + heading + "\n");
    if (section == std::string::npos) return "";
    size_t start = readme.find("\n" + fence + "\n", section);
    if (start == std::string::npos) return "";
    start += fence.size() + 2;
    size_t end = readme.find("\n```", start);
    return end == std::string::npos ? "" : readme.substr(start, end + 1 - start);
}

// The README's section from the line `heading` to the next heading of its level or above.
inline std::string readmeSection(const std::string& heading) {
    std::ifstream in(VENTRIK_README, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string readme = s.str();
    size_t start = readme.find("\n" + heading + "\n");
    if (start == std::string::npos) return "";
    size_t end = readme.find("\n## ", start + 1);
    size_t sub = heading.rfind("### ", 0) == 0 ? readme.find("\n### ", start + 1) : std::string::npos;
    return readme.substr(start, std::min(end, sub) - start);
}
