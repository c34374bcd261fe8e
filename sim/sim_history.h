#pragma once
// Bounded records of what crossed the line. The simulator may run for hours
// against a tool that streams autobaud bytes or noise, so nothing it keeps may
// grow with the traffic: it keeps the most recent part and counts the rest.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace ventrik_sim {

// The last `capacity` bytes of a byte stream, and how many bytes it had in all.
class ByteWindow {
public:
    explicit ByteWindow(std::size_t capacity);

    void append(const char* bytes, std::size_t count);
    void push(char byte) { append(&byte, 1); }
    void clear();  // forgets the bytes and the count

    std::string text() const;  // the kept bytes, oldest first
    std::size_t size() const { return ring_.size(); }
    std::uint64_t total() const { return total_; }
    bool empty() const { return ring_.empty(); }
    std::size_t keptBytes() const { return ring_.capacity(); }  // what the window holds in memory

private:
    std::size_t capacity_;
    std::string ring_;      // grows to capacity_, then wraps around at head_
    std::size_t head_ = 0;  // oldest byte once the ring is full
    std::uint64_t total_ = 0;
};

// The most recent lines whose cost (text plus bookkeeping) fits in `budget`
// bytes; older lines are dropped first. The newest line is always kept.
class LineHistory {
public:
    explicit LineHistory(std::size_t budget);

    void push(std::string line);

    std::vector<std::string> lines() const;  // oldest first
    std::size_t size() const { return lines_.size(); }
    std::uint64_t total() const { return total_; }  // every line ever pushed
    std::size_t keptBytes() const { return cost_; }

private:
    static std::size_t costOf(const std::string& line);

    std::size_t budget_;
    std::deque<std::string> lines_;
    std::size_t cost_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace ventrik_sim
