// Where each control of a panel goes, worked out from the places its resource gives
// (ControlPlace), for a view that lays panels out itself. Nothing here knows a window
// system: the view says how large a control and a caption are, in its own pixels, and
// gets rectangles back in the panel's client area.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/toolkit/toolkit.h"

struct LayoutSize {
    int width = 0;
    int height = 0;
};

struct LayoutRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
};

// What the view measures, in its pixels.
struct LayoutMeasures {
    std::function<LayoutSize(const ControlResource&)> control;  // the control alone, at its natural size
    std::function<LayoutSize(const std::string&)> caption;      // a caption's text
    int margin = 0;                                             // between the panel's edge and its sections
    int gap = 0;                                                // between columns, and between the items of a row
    int rowGap = 0;                                             // between rows
    int sectionGap = 0;                                         // between sections
    int frameTop = 0;   // a framed section: from its top edge to its first row (room for the title)
    int frameSide = 0;  // from its side edges to its items
    int frameBottom = 0;
    int minimumWidth = 0;  // the panel's client area is never narrower
};

struct PlacedControl {
    int control = 0;
    LayoutRect rect;
    bool hasCaption = false;
    LayoutRect caption;
};

struct PlacedSection {
    int section = 0;
    bool framed = false;  // drawn as a box titled PanelResource::sections[section]
    LayoutRect frame;
};

struct PanelLayout {
    LayoutSize size;                      // the client area the panel needs or was given
    std::vector<PlacedControl> controls;  // every placed control, in the order of panelTabOrder
    std::vector<PlacedSection> sections;
};

// Lays out every control of `panel` but its timers in a client area `width` wide and
// `height` high; 0 takes what the controls need (and at least measures.minimumWidth).
// A larger area widens the filling columns and heightens the row of a growing control.
PanelLayout layOutPanel(const PanelResource& panel, const LayoutMeasures& measures, int width = 0, int height = 0);

// The panel's controls (timers left out) in the order the Tab key visits them: section
// by section, row by row from the top, and left to right within a row.
std::vector<int> panelTabOrder(const PanelResource& panel);
