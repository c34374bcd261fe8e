/*
 * Composes the station's screen as one string and writes it in place of the one before. draw lays
 * out the counts, the banner, the port table and the footer, and remembers how many lines that
 * took. erase goes back up by that number, and both draw and line call it before they write, so a
 * message takes the old screen's place and the next draw starts below it. Off a terminal nothing
 * is drawn, so the number stays 0 and erase writes no escape sequence.
 */
#include "app/cli_station_screen.h"

#include <map>

#include "app/cli_table.h"
#include "platform/system/console.h"

namespace {

const char* const kGreen = "\033[1;32m";
const char* const kRed = "\033[1;31m";
const char* const kPlain = "\033[0m";

// Five rows a letter, '#' for a block.
const std::map<char, std::vector<const char*>> kLetters{
    {'P', {"#### ", "#   #", "#### ", "#    ", "#    "}}, {'A', {" ### ", "#   #", "#####", "#   #", "#   #"}},
    {'S', {" ####", "#    ", " ### ", "    #", "#### "}}, {'F', {"#####", "#    ", "#### ", "#    ", "#    "}},
    {'I', {"###", " # ", " # ", " # ", "###"}},           {'L', {"#    ", "#    ", "#    ", "#    ", "#####"}}};

// A block is three bytes in UTF-8 but one column, so the result must be measured with
// displayWidth, not size().
std::string blocks(const std::string& row) {
    std::string out;
    for (char c : row) out += c == '#' ? "\u2588" : " ";
    return out;
}

// The banner's rows: the word in large letters, the board and its result beside it.
std::vector<std::string> bannerRows(const ScreenModel& model, size_t width, std::vector<size_t>* wordWidths) {
    std::vector<std::string> rows(5);
    // Widths of 0 leave the waiting text uncoloured.
    wordWidths->assign(5, 0);
    if (!model.last) {
        rows[2] = "  Waiting for the first board.";
        return rows;
    }
    std::vector<std::string> word = largeWord(model.last->passed ? "PASS" : "FAIL");
    std::vector<std::string> side{"", model.last->port + " board " + std::to_string(model.last->board),
                                  printable(model.last->text), "", ""};
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string glyphs = "  " + word[i];
        (*wordWidths)[i] = std::min(displayWidth(glyphs), width);
        rows[i] = glyphs + "    " + side[i];
    }
    return rows;
}

// `line` cut to the terminal, the first `coloured` columns in `colour`.
std::string shown(const std::string& line, size_t width, size_t coloured, const char* colour) {
    // Cut before the colour codes go in, since their bytes would count as columns and a cut could
    // lose the reset at the end.
    std::string cut = cutToWidth(line, width);
    if (coloured == 0) return cut;
    std::string head = cutToWidth(cut, coloured);
    // head is a prefix of cut, so its size in bytes is where the uncoloured rest begins.
    return colour + head + kPlain + cut.substr(head.size());
}

// The first of `forms` that fits `width`, else the last one cut to it.
std::string fitting(const std::vector<std::string>& forms, size_t width) {
    for (const std::string& form : forms)
        if (displayWidth(form) <= width) return form;
    return forms.empty() ? "" : cutToWidth(forms.back(), width);
}

}  // namespace

std::vector<std::string> largeWord(const std::string& word) {
    std::vector<std::string> rows(5);
    for (char c : word) {
        auto letter = kLetters.find(c);
        // A character without a pattern is left out, with no gap in its place.
        if (letter == kLetters.end()) continue;
        for (size_t i = 0; i < rows.size(); ++i) rows[i] += (rows[i].empty() ? "" : "  ") + blocks(letter->second[i]);
    }
    return rows;
}

StationScreen::StationScreen(FILE* out) : out_(out), onTerminal_(isTerminal(out)) {
    if (onTerminal_) prepareConsoleOutput();
}

// Moves back to the top of the screen drawn last and clears everything below.
void StationScreen::erase() {
    if (drawnLines_ == 0) return;
    std::string text = "\033[" + std::to_string(drawnLines_) + "A\r\033[J";
    fwrite(text.data(), 1, text.size(), out_);
    drawnLines_ = 0;
}

void StationScreen::line(const std::string& text) {
    // The screen stays away after this until the next draw.
    erase();
    std::string shownText = (onTerminal_ ? printable(text) : text) + "\n";
    fwrite(shownText.data(), 1, shownText.size(), out_);
    fflush(out_);
}

void StationScreen::draw(const ScreenModel& model) {
    if (!onTerminal_) return;
    int columns = terminalWidth(out_);
    // One column is left free so that no line wraps: a wrapped line takes two rows, and erase
    // would then go up too few. A width that is not usable counts as 80 columns, which leaves 79.
    size_t width = static_cast<size_t>(columns > 1 ? columns - 1 : 79);
    std::vector<size_t> wordWidths;
    std::vector<std::string> banner = bannerRows(model, width, &wordWidths);
    // Red before the first board has no effect, as all word widths are 0 then.
    const char* colour = model.last && model.last->passed ? kGreen : kRed;

    std::vector<std::vector<std::string>> cells{{"Port", "Boards", "Passed", "Failed", "Last", "Now"}};
    for (const PortView& p : model.ports)
        cells.push_back({p.port, std::to_string(p.boards), std::to_string(p.passed), std::to_string(p.failed),
                         p.last.empty() ? "-" : p.last, printable(p.now)});

    std::string screen;
    int lines = 0;
    // Each screen line must go through here, because the count is what erase relies on. Two ports
    // give 1 + 1 + 5 + 1 + 3 + 1 + 1 = 13 lines.
    auto add = [&](const std::string& text) {
        screen += "\r\033[2K" + text + "\n";
        ++lines;
    };
    // Must run while drawnLines_ still holds the height of the old screen.
    erase();
    add(fitting(model.counts, width));
    add("");
    for (size_t i = 0; i < banner.size(); ++i) add(shown(banner[i], width, wordWidths[i], colour));
    add("");
    for (const std::string& row : formatTable(cells)) add(shown(row, width, 0, kPlain));
    add("");
    add(shown(model.footer, width, 0, kPlain));
    drawnLines_ = lines;
    fwrite(screen.data(), 1, screen.size(), out_);
    fflush(out_);
}
