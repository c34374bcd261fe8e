// The panel resources are the one description of the window's controls: the Win32 window
// is built from them alone, the Qt window from Designer files checked against them
// (panel_ids_test.cpp). A control must therefore have a place of its own on its panel, and
// the texts both windows show (labels with their access keys, captions, hints) must read
// the same in both.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "platform/toolkit/panel_layout.h"
#include "ui/panel_resource.h"

namespace {

// Lists the panels flat, each followed at once by its tab pages, as copies the caller owns. Only
// one level of pages is followed: tabPages of a page would not be listed.
std::vector<PanelResource> panelsAndPages() {
    std::vector<PanelResource> all;
    for (const PanelResource& panel : ventrikPanelResources()) {
        all.push_back(panel);
        for (const PanelResource& page : panel.tabPages) all.push_back(page);
    }
    return all;
}

// The comparisons are strict, so areas that only touch do not overlap: with a.right() at 60 and
// b.x at 60, the second test is false.
bool overlap(const LayoutRect& a, const LayoutRect& b) {
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

TEST(PanelPlaces, EveryControlHasAPlaceOfItsOwn) {
    // Fixed sizes stand in for measured text, so the result depends on no font, screen or toolkit.
    LayoutMeasures measures;
    measures.control = [](const ControlResource&) { return LayoutSize{60, 20}; };
    measures.caption = [](const std::string&) { return LayoutSize{40, 14}; };
    measures.gap = measures.rowGap = measures.margin = measures.sectionGap = 4;
    measures.frameTop = measures.frameSide = measures.frameBottom = 6;
    for (const PanelResource& panel : panelsAndPages()) {
        SCOPED_TRACE(panel.name);
        int placed = 0;
        for (const ControlResource& control : panel.controls) {
            // A timer takes no room on the panel, so it is left out of the count that the layout
            // must match below.
            if (control.kind == CTRL_TIMER) continue;
            ++placed;
            // Valid sections run from 0 to sections.size() - 1; a panel without sections fails for
            // every control but a timer.
            EXPECT_TRUE(control.place.section >= 0 && control.place.section < static_cast<int>(panel.sections.size()))
                << control.name << " has no place in a section of its panel";
        }
        PanelLayout layout = layOutPanel(panel, measures);
        // A wrong count ends the whole test here, so later panels are not checked, while the
        // EXPECT checks go on to the next control.
        ASSERT_EQ(static_cast<int>(layout.controls.size()), placed);
        std::vector<std::pair<std::string, LayoutRect>> areas;
        for (const PlacedControl& c : layout.controls) {
            std::string name = std::to_string(c.control);
            areas.push_back({name, c.rect});
            // A caption is an area of its own, so it must keep clear of its own control too.
            if (c.hasCaption) areas.push_back({name + "'s caption", c.caption});
        }
        for (size_t i = 0; i < areas.size(); ++i) {
            const LayoutRect& r = areas[i].second;
            EXPECT_TRUE(r.width > 0 && r.height > 0 && r.x >= 0 && r.y >= 0 && r.right() <= layout.size.width &&
                        r.bottom() <= layout.size.height)
                << "control " << areas[i].first << " lies outside its panel";
            // Starting at i + 1 compares each pair once and no area with itself: three areas give
            // 0-1, 0-2 and 1-2.
            for (size_t j = i + 1; j < areas.size(); ++j)
                EXPECT_FALSE(overlap(r, areas[j].second)) << areas[i].first << " overlaps " << areas[j].first;
        }
    }
}

// ---- the texts against the Designer files

std::string designerFile(const std::string& panel) {
    // A file that cannot be opened gives an empty string, which the caller must check for.
    std::ifstream in(std::string(VENTRIK_PANELS) + "/" + panel + ".ui");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string unescaped(std::string text) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"&amp;", "&"},
                            {"&lt;", "<"},
                            {"&gt;", ">"},
                            {"&quot;", "\""},
                            {"&apos;", "'"}}) {
        // The search resumes behind the text just put in, so a replaced "&" is not matched again
        // in the same pass.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}

// A property of the widget `name` (its own, not its children's), or "" when it has none.
std::string property(const std::string& xml, const std::string& name, const std::string& property) {
    // The text is cut at the next widget element, so a property of a child or a later widget is
    // not taken for this one's. An unknown widget gives "", just as a missing property does.
    size_t start = xml.find("name=\"" + name + "\">");
    if (start == std::string::npos) return "";
    size_t end = xml.find("<widget", start + 1);
    std::string own = xml.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::smatch found;
    // The name goes into the pattern as it stands, so it must hold no characters special to a
    // regex.
    std::regex pattern("<property name=\"" + property + "\">\\s*<string>([^<]*)</string>");
    return std::regex_search(own, found, pattern) ? unescaped(found[1].str()) : "";
}

// The text of the label whose buddy is the widget `name`.
std::string captionOf(const std::string& xml, const std::string& name) {
    std::smatch found;
    // The buddy property must follow the text property with nothing but white space between them;
    // otherwise the result is "".
    std::regex pattern(
        "<property name=\"text\">\\s*<string>([^<]*)</string>\\s*</property>\\s*<property "
        "name=\"buddy\">\\s*<cstring>" +
        name + "</cstring>");
    return std::regex_search(xml, found, pattern) ? unescaped(found[1].str()) : "";
}

TEST(PanelPlaces, TheTextsReadAsInTheDesignerFiles) {
    for (const PanelResource& panel : ventrikPanelResources()) {
        std::string xml = designerFile(panel.name);
        // Without this stop, a missing file would read as a panel whose texts are all empty.
        ASSERT_FALSE(xml.empty()) << panel.name;
        // The pages have no Designer file of their own: their controls are looked up in the file
        // of the panel that holds them.
        std::vector<PanelResource> parts{panel};
        parts.insert(parts.end(), panel.tabPages.begin(), panel.tabPages.end());
        for (const PanelResource& part : parts)
            for (const ControlResource& control : part.controls) {
                if (control.kind == CTRL_TIMER || control.kind == CTRL_TAB) continue;
                SCOPED_TRACE(control.name);
                // Empty on both sides counts as agreement, so a text present on one side only
                // fails.
                EXPECT_EQ(control.toolTip, property(xml, control.name, "toolTip"));
                EXPECT_EQ(control.caption, captionOf(xml, control.name));
                EXPECT_EQ(control.placeholder, property(xml, control.name, "placeholderText"));
                // Labels are compared for these two kinds only; a label on another kind goes
                // unchecked.
                if (control.kind == CTRL_COMMAND_BUTTON || control.kind == CTRL_TOGGLE)
                    EXPECT_EQ(control.label, property(xml, control.name, "text"));
            }
    }
}

}  // namespace
