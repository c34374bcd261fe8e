/*
 * Computes the rectangles of a panel's controls by measuring first and placing afterwards. The
 * controls are grouped into sections and rows, sizes are asked of the view, and column widths, row
 * heights and the panel's natural size are summed from them. Height beyond the natural size is
 * then added to a row, and the sections are walked from the top, each widening its filling columns
 * before its rows are placed. These steps change the same Section objects, so their order matters.
 * The tab order comes from the same grouping without measures, which keeps it equal to the order
 * of the placed controls.
 */
#include "platform/toolkit/panel_layout.h"

#include <algorithm>
#include <map>

namespace {

struct Item {
    // Points into the caller's PanelResource, which must outlive the item.
    const ControlResource* control;
    LayoutSize size;
    bool captioned;
    LayoutSize captionSize;
};

struct Row {
    bool flow = false;
    bool grows = false;
    std::vector<Item> items;  // grid rows by column, flow rows by their order
    int height = 0;
};

struct Section {
    int index = 0;
    bool framed = false;
    std::vector<Row> rows;
    std::vector<int> columnWidths;
    std::vector<bool> stretches;
};

bool placed(const ControlResource& control) { return control.kind != CTRL_TIMER; }

std::vector<Section> gather(const PanelResource& panel, const LayoutMeasures* measures) {
    // The maps sort sections and rows by number, and unused numbers take no room: rows 0 and 5 end
    // up as neighbours. Controls left at kUnplaced (-1) form a section of their own ahead of
    // section 0.
    std::map<int, std::map<int, Row>> rows;
    for (const ControlResource& control : panel.controls) {
        if (!placed(control)) continue;
        Row& row = rows[control.place.section][control.place.row];
        // One control with kFlowColumn turns the whole row into a flow row; the column numbers of
        // the others in it are then ignored.
        row.flow = row.flow || control.place.column == kFlowColumn;
        row.grows = row.grows || control.place.grow;
        Item item{&control, {}, !control.caption.empty(), {}};
        if (measures != nullptr) {
            item.size = measures->control(control);
            if (item.captioned) item.captionSize = measures->caption(control.caption);
        }
        row.items.push_back(item);
    }
    std::vector<Section> sections;
    for (auto& [index, sectionRows] : rows) {
        Section section;
        section.index = index;
        // The range check comes first because the index may be -1 or past the titles; such a
        // section has no title and so no frame.
        section.framed =
            index >= 0 && index < static_cast<int>(panel.sections.size()) && !panel.sections[index].empty();
        for (auto& entry : sectionRows) {
            Row& row = entry.second;
            // The sort must be stable: flow items with equal order, such as the default 0, stay as
            // the resource lists them.
            std::stable_sort(row.items.begin(), row.items.end(), [&row](const Item& a, const Item& b) {
                const ControlPlace& x = a.control->place;
                const ControlPlace& y = b.control->place;
                return row.flow ? x.order < y.order : x.column < y.column;
            });
            section.rows.push_back(row);
        }
        sections.push_back(section);
    }
    return sections;
}

int spanOf(const Item& item) { return std::max(1, item.control->place.columnSpan); }

// The natural widths of a section's grid columns, and which of them take extra width.
void sizeColumns(Section& section, int gap) {
    int columns = 0;
    for (const Row& row : section.rows) {
        if (row.flow) continue;
        // A control in column 1 with a span of 2 makes the grid at least 3 columns wide, so the
        // later indexing by its last column stays in range.
        for (const Item& item : row.items) columns = std::max(columns, item.control->place.column + spanOf(item));
    }
    section.columnWidths.assign(columns, 0);
    section.stretches.assign(columns, false);
    for (const Row& row : section.rows) {
        if (row.flow) continue;
        for (const Item& item : row.items) {
            int column = item.control->place.column;
            // A caption takes its width from the column before its control, so a control in column
            // 0 has no place for one.
            if (item.captioned && column > 0)
                section.columnWidths[column - 1] = std::max(section.columnWidths[column - 1], item.captionSize.width);
            // Spanning controls wait for the loop below, which needs the finished widths of the
            // single columns.
            if (spanOf(item) != 1) continue;
            section.columnWidths[column] = std::max(section.columnWidths[column], item.size.width);
            if (item.control->place.fill) section.stretches[column] = true;
        }
    }
    // A control across several columns that needs more than they give widens the first
    // filling one among them, else the last.
    for (const Row& row : section.rows) {
        if (row.flow) continue;
        for (const Item& item : row.items) {
            int first = item.control->place.column;
            int last = first + spanOf(item) - 1;
            if (last == first) continue;
            int have = gap * (last - first);
            int widen = last;
            // Running from right to left lets the leftmost filling column be the last one stored
            // in widen. With a gap of 8 and columns of 40 and 60, have is 108, so a control 150
            // wide adds 42 to the chosen column.
            for (int c = last; c >= first; --c) {
                have += section.columnWidths[c];
                if (section.stretches[c]) widen = c;
            }
            if (item.size.width > have) section.columnWidths[widen] += item.size.width - have;
        }
    }
}

int gridWidth(const Section& section, int gap) {
    int width = 0;
    for (int w : section.columnWidths) width += w;
    // A section with flow rows alone has no grid columns; the max keeps its width at 0 instead of
    // minus one gap.
    return width + gap * std::max(0, static_cast<int>(section.columnWidths.size()) - 1);
}

int flowWidth(const Row& row, int gap) {
    int width = 0;
    for (const Item& item : row.items) width += item.size.width;
    return width + gap * std::max(0, static_cast<int>(row.items.size()) - 1);
}

int innerWidth(const Section& section, int gap) {
    int width = gridWidth(section, gap);
    for (const Row& row : section.rows)
        if (row.flow) width = std::max(width, flowWidth(row, gap));
    return width;
}

int frameWidth(const Section& section, const LayoutMeasures& m) { return section.framed ? 2 * m.frameSide : 0; }

void sizeRows(Section& section) {
    for (Row& row : section.rows) {
        row.height = 0;
        for (const Item& item : row.items)
            row.height = std::max({row.height, item.size.height, item.captioned ? item.captionSize.height : 0});
    }
}

// Called once for the natural height and again while placing, when a row may have grown, so the
// frame encloses the added height.
int sectionHeight(const Section& section, const LayoutMeasures& m) {
    int height = 0;
    for (const Row& row : section.rows) height += row.height;
    height += m.rowGap * std::max(0, static_cast<int>(section.rows.size()) - 1);
    return height + (section.framed ? m.frameTop + m.frameBottom : 0);
}

// Where an item goes within its row, horizontally: x and width.
struct Span {
    int x;
    int width;
};

LayoutRect itemRect(const Item& item, const Span& cell, int rowTop, int rowHeight) {
    const ControlPlace& place = item.control->place;
    LayoutRect rect;
    // A control that does not fill keeps its natural width but is cut to the cell when the cell is
    // narrower.
    rect.width = place.fill ? cell.width : std::min(item.size.width, cell.width);
    rect.x = place.alignRight && !place.fill ? cell.x + cell.width - rect.width : cell.x;
    bool topAligned = place.grow || place.lines > 0;
    rect.height = place.grow ? rowHeight : item.size.height;
    // Other controls are centred in the row: one 20 high in a row of 30 starts 5 below the top.
    // Notes with reserved lines start at the top instead.
    rect.y = topAligned ? rowTop : rowTop + (rowHeight - rect.height) / 2;
    return rect;
}

// Lays out one flow row: items from the left at their widths, filling items sharing what
// the row leaves; without one, the free width goes before the first right-aligned item.
void placeFlowRow(const Row& row, int left, int width, int top, int gap, std::vector<PlacedControl>& out) {
    int fills = 0;
    // Gaps count as fixed width along with the items that do not fill, so what remains is for the
    // filling ones to share.
    int fixed = gap * std::max(0, static_cast<int>(row.items.size()) - 1);
    for (const Item& item : row.items) {
        if (item.control->place.fill)
            ++fills;
        else
            fixed += item.size.width;
    }
    int free = std::max(0, width - fixed);
    int x = left;
    bool pushed = false;
    int fillsLeft = fills;
    for (const Item& item : row.items) {
        const ControlPlace& place = item.control->place;
        int itemWidth = item.size.width;
        if (place.fill) {
            // Dividing by the items still to come uses up the rounding remainder: 100 shared by
            // three gives 33, 33 and 34.
            itemWidth = free / fillsLeft;
            free -= itemWidth;
            --fillsLeft;
        } else if (fills == 0 && place.alignRight && !pushed) {
            // The free width is spent once, so later right-aligned items simply follow the first
            // and the group ends at the right edge.
            x += free;
            pushed = true;
        }
        PlacedControl placedControl;
        placedControl.control = item.control->id;
        placedControl.rect = itemRect(item, Span{x, itemWidth}, top, row.height);
        out.push_back(placedControl);
        x += itemWidth + gap;
    }
}

void placeGridRow(const Section& section, const Row& row, const std::vector<int>& columnX, int top,
                  std::vector<PlacedControl>& out) {
    for (const Item& item : row.items) {
        int first = item.control->place.column;
        int last = first + spanOf(item) - 1;
        // The cell runs from the left edge of the first column to the right edge of the last, so a
        // spanning control also covers the gaps between them.
        Span cell{columnX[first], columnX[last] + section.columnWidths[last] - columnX[first]};
        PlacedControl placedControl;
        placedControl.control = item.control->id;
        placedControl.rect = itemRect(item, cell, top, row.height);
        if (item.captioned && first > 0) {
            placedControl.hasCaption = true;
            const LayoutRect& r = placedControl.rect;
            // Beside a note with reserved lines the caption lines up with the top; otherwise it is
            // centred on the control.
            int captionTop = item.control->place.lines > 0 ? r.y : r.y + (r.height - item.captionSize.height) / 2;
            placedControl.caption =
                LayoutRect{columnX[first - 1], captionTop, item.captionSize.width, item.captionSize.height};
        }
        out.push_back(placedControl);
    }
}

// Gives a section's filling columns the width it has beyond their natural sum.
std::vector<int> columnPositions(Section& section, int left, int width, int gap) {
    // The widths in the section are changed, not just the positions, because placeGridRow reads
    // them for its cells. Without a filling column the extra width stays empty at the right.
    int extra = width - gridWidth(section, gap);
    int stretching = static_cast<int>(std::count(section.stretches.begin(), section.stretches.end(), true));
    for (size_t c = 0; c < section.columnWidths.size() && extra > 0 && stretching > 0; ++c) {
        if (!section.stretches[c]) continue;
        int share = extra / stretching;
        section.columnWidths[c] += share;
        extra -= share;
        --stretching;
    }
    std::vector<int> x;
    int at = left;
    for (int w : section.columnWidths) {
        x.push_back(at);
        at += w + gap;
    }
    return x;
}

}  // namespace

PanelLayout layOutPanel(const PanelResource& panel, const LayoutMeasures& measures, int width, int height) {
    std::vector<Section> sections = gather(panel, &measures);
    int natural = 0;
    int naturalHeight = 2 * measures.margin;
    for (Section& section : sections) {
        sizeColumns(section, measures.gap);
        sizeRows(section);
        natural = std::max(natural, innerWidth(section, measures.gap) + frameWidth(section, measures));
        naturalHeight += sectionHeight(section, measures);
    }
    naturalHeight += measures.sectionGap * std::max(0, static_cast<int>(sections.size()) - 1);
    natural += 2 * measures.margin;

    PanelLayout layout;
    // A requested size smaller than the controls need is raised to the natural one, so the result
    // can be larger than what was asked for.
    layout.size.width = std::max({width, natural, measures.minimumWidth});
    layout.size.height = std::max(height, naturalHeight);
    // The height beyond what the rows need goes to the first row with a growing control.
    int extra = layout.size.height - naturalHeight;
    for (Section& section : sections)
        for (Row& row : section.rows)
            if (row.grows && extra > 0) {
                // Setting extra to 0 afterwards keeps later growing rows at their natural height.
                row.height += extra;
                extra = 0;
            }

    int y = measures.margin;
    for (Section& section : sections) {
        PlacedSection frame;
        frame.section = section.index;
        frame.framed = section.framed;
        frame.frame =
            LayoutRect{measures.margin, y, layout.size.width - 2 * measures.margin, sectionHeight(section, measures)};
        layout.sections.push_back(frame);
        int left = measures.margin + (section.framed ? measures.frameSide : 0);
        // left already holds the margin and the frame side, so taking it off twice leaves the
        // inside. A width of 400 with a margin of 10 and a frame side of 8 gives left 18 and inner
        // 364.
        int inner = layout.size.width - 2 * left;
        std::vector<int> columnX = columnPositions(section, left, inner, measures.gap);
        int top = y + (section.framed ? measures.frameTop : 0);
        for (const Row& row : section.rows) {
            if (row.flow)
                placeFlowRow(row, left, inner, top, measures.gap, layout.controls);
            else
                placeGridRow(section, row, columnX, top, layout.controls);
            top += row.height + measures.rowGap;
        }
        y += frame.frame.height + measures.sectionGap;
    }
    return layout;
}

// Passing no measures skips the view's functions, so the order can be had without a view; grouping
// and sorting do not depend on sizes.
std::vector<int> panelTabOrder(const PanelResource& panel) {
    std::vector<int> order;
    for (const Section& section : gather(panel, nullptr))
        for (const Row& row : section.rows)
            for (const Item& item : row.items) order.push_back(item.control->id);
    return order;
}
