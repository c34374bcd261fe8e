// The layout a view without Designer files gives a panel: grid columns with captions, a
// filling column that takes the width the panel has beyond its needs, a growing row that
// takes the height, flow rows with right-aligned items, and the Tab key's order.
#include "platform/toolkit/panel_layout.h"

#include <gtest/gtest.h>

namespace {

ControlResource control(int id, ControlKind kind, ControlPlace place, const std::string& caption = "") {
    ControlResource c{id, "c" + std::to_string(id), kind, ""};
    c.place = place;
    c.caption = caption;
    return c;
}

ControlPlace at(int section, int row, int column, bool fill = false, int order = 0) {
    ControlPlace place;
    place.section = section;
    place.row = row;
    place.column = column;
    place.fill = fill;
    place.order = order;
    return place;
}

// Every control 50 x 20, every caption 30 x 10; no margins, gaps of 4.
LayoutMeasures measures() {
    LayoutMeasures m;
    m.control = [](const ControlResource&) { return LayoutSize{50, 20}; };
    m.caption = [](const std::string&) { return LayoutSize{30, 10}; };
    m.gap = m.rowGap = m.sectionGap = 4;
    return m;
}

LayoutRect rectOf(const PanelLayout& layout, int id) {
    for (const PlacedControl& c : layout.controls)
        if (c.control == id) return c.rect;
    ADD_FAILURE() << "control " << id << " was not placed";
    return {};
}

// A grid section over a flow row: an entry with its caption and a filling column, a
// button beside it; below, two buttons on the left and one pushed to the right.
PanelResource sample() {
    PanelResource panel{1, "sample", "", "Sample", {}};
    panel.sections = {"", ""};
    ControlPlace text = at(0, 1, 0, true);
    text.columnSpan = 3;
    text.grow = true;
    ControlPlace right = at(1, 0, kFlowColumn, false, 2);
    right.alignRight = true;
    panel.controls = {
        control(1, CTRL_STRING, at(0, 0, 1, true), "Path:"),
        control(2, CTRL_COMMAND_BUTTON, at(0, 0, 2)),
        control(3, CTRL_TEXT_BOX, text),
        control(6, CTRL_COMMAND_BUTTON, right),
        control(5, CTRL_COMMAND_BUTTON, at(1, 0, kFlowColumn, false, 1)),
        control(4, CTRL_COMMAND_BUTTON, at(1, 0, kFlowColumn, false, 0)),
        control(9, CTRL_TIMER, at(0, 0, 0)),
    };
    return panel;
}

TEST(PanelLayout, ANaturalPanelIsAsLargeAsItsRows) {
    PanelLayout layout = layOutPanel(sample(), measures());
    // The grid needs 30 + 4 + 50 + 4 + 50; the flow row's three buttons need more and win.
    // Three rows of 20 and two gaps.
    EXPECT_EQ(layout.size.width, 3 * 50 + 2 * 4);
    EXPECT_EQ(layout.size.height, 20 + 4 + 20 + 4 + 20);
    EXPECT_EQ(layout.controls.size(), 6u) << "timers are not placed";
    PlacedControl entry = layout.controls.front();
    ASSERT_EQ(entry.control, 1);
    ASSERT_TRUE(entry.hasCaption);
    EXPECT_EQ(entry.caption.x, 0);
    EXPECT_EQ(entry.caption.y, 5) << "a caption is centred on its control's row";
    EXPECT_EQ(entry.rect.x, 34);
}

TEST(PanelLayout, ExtraRoomGoesToTheFillingColumnAndTheGrowingRow) {
    PanelLayout layout = layOutPanel(sample(), measures(), 300, 200);
    EXPECT_EQ(layout.size.width, 300);
    EXPECT_EQ(layout.size.height, 200);
    LayoutRect entry = rectOf(layout, 1);
    LayoutRect button = rectOf(layout, 2);
    EXPECT_EQ(entry.width, 300 - 30 - 4 - 4 - 50);
    EXPECT_EQ(button.right(), 300) << "the button keeps its width at the right edge";
    EXPECT_EQ(button.width, 50);
    LayoutRect text = rectOf(layout, 3);
    EXPECT_EQ(text.width, 300) << "a control across every column fills them";
    EXPECT_EQ(text.height, 200 - 20 - 4 - 4 - 20) << "the growing row takes the height left";
    LayoutRect right = rectOf(layout, 6);
    EXPECT_EQ(right.right(), 300) << "a right-aligned flow item is pushed to the right edge";
    EXPECT_EQ(right.bottom(), 200);
    EXPECT_EQ(rectOf(layout, 4).x, 0);
    EXPECT_EQ(rectOf(layout, 5).x, 54) << "flow items go by their order, not as listed";
}

TEST(PanelLayout, TabOrderGoesBySectionRowAndPlace) {
    EXPECT_EQ(panelTabOrder(sample()), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
