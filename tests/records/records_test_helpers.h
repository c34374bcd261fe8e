// What the records' tests share with the processes they start (records_test_main.cpp).
#pragma once

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The scheme's words the stations' counter file is made for.
constexpr const char* kStationSequence = "dec 6 from 1000 step 1";

// Appends `count` live events of port `port` to `path`, one write each; 0 when all went.
int appendEvents(const std::string& path, int count, int port);

// A file's bytes ("" when it cannot be read), and a file written with `text`.
inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
}

// The text of the manual's page `page` (in docs/) between the first fence line `fence`
// ("```json", "```") after the line `heading` and the closing fence; "" when there is none.
inline std::string docBlock(const std::string& page, const std::string& heading, const std::string& fence) {
    std::string text = readText(std::string(VENTRIK_DOCS) + "/" + page);
    size_t section = text.find("\n" + heading + "\n");
    if (section == std::string::npos) return "";
    size_t start = text.find("\n" + fence + "\n", section);
    if (start == std::string::npos) return "";
    start += fence.size() + 2;
    size_t end = text.find("\n```", start);
    return end == std::string::npos ? "" : text.substr(start, end + 1 - start);
}

// The section of the manual's page `page` from the line `heading` to the next heading of
// its level or above.
inline std::string docSection(const std::string& page, const std::string& heading) {
    std::string text = readText(std::string(VENTRIK_DOCS) + "/" + page);
    size_t start = text.find("\n" + heading + "\n");
    if (start == std::string::npos) return "";
    size_t end = text.find("\n## ", start + 1);
    size_t sub = heading.rfind("### ", 0) == 0 ? text.find("\n### ", start + 1) : std::string::npos;
    return text.substr(start, std::min(end, sub) - start);
}
