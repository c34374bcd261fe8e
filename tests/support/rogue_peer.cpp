/*
 * Runs a scripted bootloader on its own thread, over the master side of a pseudo-terminal. Each
 * turn of run() reads what came, passes it byte by byte to take(), then sends the queued replies
 * that are due and, once noise_ is set, the noise. take() moves from autobaud to commands to
 * programming and builds lines for onCommand() and onRecordLine(), which choose the answer from
 * the script. The counters that tests read from another thread are guarded by lock_.
 */
#include "tests/support/rogue_peer.h"

#include <poll.h>
#include <unistd.h>

namespace {

// Neither XON nor XOFF nor CR ever comes in the noise, so only the deadline can end a wait.
const char kNoise[] = "#~%=ZqX7\x1b$@!^&*?";

}  // namespace

RoguePeer::RoguePeer(RogueScript script) : script_(std::move(script)) {
    thread_ = std::thread([this] { run(); });
}

// The thread uses pty_ and the other members, so it must have ended before they are destroyed. It
// sees stop_ after a poll of at most 1 ms.
RoguePeer::~RoguePeer() {
    stop_ = true;
    thread_.join();
}

std::vector<std::string> RoguePeer::commands() const {
    std::lock_guard<std::mutex> hold(lock_);
    return commands_;
}

int RoguePeer::recordLines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return recordLines_;
}

std::chrono::steady_clock::time_point RoguePeer::noiseStartedAt() const {
    std::lock_guard<std::mutex> hold(lock_);
    return noiseFrom_;
}

size_t RoguePeer::receivedCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
}

void RoguePeer::run() {
    while (!stop_) {
        pollfd p{pty_.master(), POLLIN, 0};
        if (poll(&p, 1, 1) > 0 && (p.revents & POLLIN)) {
            unsigned char buffer[4096];
            ssize_t n = read(pty_.master(), buffer, sizeof buffer);
            if (n > 0) {
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    received_ += static_cast<size_t>(n);
                }
                for (ssize_t i = 0; i < n; ++i) take(buffer[i]);
            }
        }
        sendDue();
        if (noise_) sendNoise();
    }
}

// Bytes before the first 'U' are dropped. Only the LF is taken off a line: a CR would stay, and
// "pf\r" would not match "pf".
void RoguePeer::take(unsigned char byte) {
    if (state_ == State::Autobaud) {
        if (byte != 'U') return;
        queue(script_.identification, script_.identificationByteGap);
        state_ = State::Command;
        return;
    }
    if (byte != '\n') {
        line_ += static_cast<char>(byte);
        return;
    }
    std::string line = line_;
    line_.clear();
    // A line starting with ':' counts as a record only after pf or pe; before that it is stored as
    // a command.
    if (state_ == State::Programming && !line.empty() && line[0] == ':')
        onRecordLine();
    else
        onCommand(line);
}

void RoguePeer::onCommand(const std::string& command) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Stored before the reply is queued, so a test that has seen the reply also finds the
        // command.
        commands_.push_back(command);
    }
    if (command != "pf" && command != "pe") return;
    state_ = State::Programming;
    std::string ack = "\x13" + command + "+\r\n";
    switch (script_.afterCommand) {
        case RogueScript::AfterCommand::Handshake: queue(ack + "\x11"); break;
        case RogueScript::AfterCommand::Noise: noise_ = true; break;
        case RogueScript::AfterCommand::AckThenNoise:
            queue(ack);
            // run() calls sendDue() before sendNoise(), so the acknowledgement is offered to the
            // line ahead of the noise.
            noise_ = true;
            break;
        case RogueScript::AfterCommand::Silence: break;
    }
}

void RoguePeer::onRecordLine() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++recordLines_;
    }
    switch (script_.afterLine) {
        case RogueScript::AfterLine::Xon: queue("\x11"); break;
        case RogueScript::AfterLine::Noise: noise_ = true; break;
        case RogueScript::AfterLine::ChatterOnly: queue(script_.lineChatter); break;
        case RogueScript::AfterLine::ChatterXon: queue(script_.lineChatter + "\x11"); break;
    }
}

// Each byte gets its own due time: with a gap of 10 ms, three bytes are due 10, 20 and 30 ms from
// now. Without a gap all are due at once.
void RoguePeer::queue(const std::string& bytes, Clock::duration gap) {
    Clock::time_point due = Clock::now();
    for (char byte : bytes) {
        due += gap;
        pending_.emplace_back(due, byte);
    }
}

void RoguePeer::sendDue() {
    std::string due;
    Clock::time_point now = Clock::now();
    for (const auto& item : pending_) {
        // Stopping at the first byte not yet due keeps the order, even if a later reply was queued
        // without a gap.
        if (item.first > now) break;
        due += item.second;
    }
    if (due.empty()) return;
    ssize_t n = write(pty_.master(), due.data(), due.size());
    // Only what the line took is removed; after a short or failed write the rest is tried again on
    // the next turn.
    for (ssize_t i = 0; i < n; ++i) pending_.pop_front();
}

// Paced at the script's rate from the moment it began; what the line cannot take while
// the tool does not read is dropped, as an overrun would.
void RoguePeer::sendNoise() {
    if (noiseSent_ == 0) {
        std::lock_guard<std::mutex> hold(lock_);
        noiseFrom_ = Clock::now();
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - noiseFrom_).count();
    // At 10 bits a byte, 115200 baud is 11520 bytes a second: after 1 ms, 11 + 1 = 12 bytes are
    // owed. The 1 sends a byte at once, which makes noiseSent_ nonzero and so keeps the start time
    // from being set again.
    auto owed = static_cast<unsigned long long>(elapsed * script_.noiseBaud / 10.0) + 1;
    if (owed <= noiseSent_) return;
    std::string bytes;
    // The index runs on across calls, so the pattern continues where it stopped; the - 1 leaves
    // out the terminating NUL.
    for (unsigned long long i = noiseSent_; i < owed; ++i) bytes += kNoise[i % (sizeof kNoise - 1)];
    (void)!write(pty_.master(), bytes.data(), bytes.size());
    noiseSent_ = owed;
}
