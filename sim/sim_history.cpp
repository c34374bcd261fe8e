/*
 * Keeps recent traffic within fixed limits, as a byte ring that overwrites its oldest bytes and as
 * a line queue that drops from the front. Both totals go on counting what has been discarded.
 */
#include "sim/sim_history.h"

#include <algorithm>
#include <utility>

namespace ventrik_sim {

ByteWindow::ByteWindow(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

void ByteWindow::append(const char* bytes, std::size_t count) {
    total_ += count;
    if (count >= capacity_) {  // only the tail of this chunk survives
        ring_.reserve(capacity_);
        ring_.assign(bytes + (count - capacity_), capacity_);
        head_ = 0;
        return;
    }
    if (ring_.capacity() < capacity_) ring_.reserve(capacity_);  // one allocation, never more
    const std::size_t room = capacity_ - ring_.size();
    const std::size_t grown = std::min(room, count);
    ring_.append(bytes, grown);
    // With capacity 4, appending "EF" to "ABCD" gives "EFCD" and head_ 2, which text() reads back
    // as "CDEF".
    for (std::size_t i = grown; i < count; ++i) {
        ring_[head_] = bytes[i];
        if (++head_ == capacity_) head_ = 0;
    }
}

void ByteWindow::clear() {
    ring_.clear();
    head_ = 0;
    total_ = 0;
}

std::string ByteWindow::text() const {
    if (head_ == 0) return ring_;
    return ring_.substr(head_) + ring_.substr(0, head_);
}

LineHistory::LineHistory(std::size_t budget) : budget_(budget) {}

// Counts size, not capacity, so that removing a line subtracts exactly what adding it put on
// cost_.
std::size_t LineHistory::costOf(const std::string& line) { return sizeof(std::string) + line.size(); }

void LineHistory::push(std::string line) {
    ++total_;
    line.shrink_to_fit();  // a line built byte by byte may hold twice its length
    cost_ += costOf(line);
    lines_.push_back(std::move(line));
    // The size test keeps a newest line that alone exceeds the budget.
    while (cost_ > budget_ && lines_.size() > 1) {
        cost_ -= costOf(lines_.front());
        lines_.pop_front();
    }
}

std::vector<std::string> LineHistory::lines() const { return std::vector<std::string>(lines_.begin(), lines_.end()); }

}  // namespace ventrik_sim
