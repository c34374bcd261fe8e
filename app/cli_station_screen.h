// What a station shows. On a terminal: a screen redrawn in place with the counts so far,
// the last board's PASS or FAIL in large letters and a row for each port, and the
// station's messages scrolling above it. Elsewhere (a pipe, a file): plain lines only,
// which the station writes itself.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

struct PortView {
    std::string port;  // "COM33"
    std::string now;   // what its station does now
    std::string last;  // "PASS", "FAIL", or empty before its first board
    int boards = 0;
    int passed = 0;
    int failed = 0;
};

struct BoardResult {
    std::string port;  // "COM33"
    unsigned long long board = 0;
    bool passed = false;
    std::string text;  // "Started in 2.3 s", or the failure and its reason
};

struct ScreenModel {
    // Boards, passed, failed, per hour, elapsed: its forms, the longest first; the first
    // that fits the terminal is shown, so the numbers stay whole however large they grow.
    std::vector<std::string> counts;
    std::optional<BoardResult> last;
    std::vector<PortView> ports;
    std::string footer;  // how to end the station, or that it is ending
};

class StationScreen {
public:
    explicit StationScreen(FILE* out);
    bool onTerminal() const { return onTerminal_; }

    // A line for the operator: on a terminal above the screen, elsewhere as it is.
    void line(const std::string& text);
    // Draws `model` over the screen drawn before (a terminal only).
    void draw(const ScreenModel& model);

private:
    void erase();

    FILE* out_;
    bool onTerminal_;
    int drawnLines_ = 0;
};

// "PASS" or "FAIL" in block letters, five rows.
std::vector<std::string> largeWord(const std::string& word);
