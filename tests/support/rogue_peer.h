// A bootloader that misbehaves on demand, on the master side of a pseudo-terminal: it
// answers the autobaud byte and the commands as a ventrik bootloader would, up to the
// point where its script makes it chatter, go silent or never say XON. Tests link its
// slave as ports/comN and watch what the tool sends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_home.h"

struct RogueScript {
    std::string identification = "vtk07 1.3\r\n>";
    // Pause before each byte of the identification (a slow bootloader); 0: all at once.
    std::chrono::milliseconds identificationByteGap{0};
    enum class AfterCommand {
        Handshake,     // XOFF, "pf+\r\n" (or "pe+"), XON
        Noise,         // a stream of noise and nothing else
        AckThenNoise,  // XOFF and the acknowledgement, then noise instead of XON
        Silence,       // nothing at all
    } afterCommand = AfterCommand::Handshake;
    enum class AfterLine {
        Xon,          // the XON that answers a record line
        Noise,        // from the first line on, a stream of noise and nothing else
        ChatterOnly,  // `lineChatter` for every line, never an XON
        ChatterXon,   // `lineChatter`, then XON
    } afterLine = AfterLine::Xon;
    std::string lineChatter = "busy, wait...\r\n";  // 15 bytes, no XON among them
    long noiseBaud = 115200;                        // the noise comes at this rate, 10 bits a byte
};

class RoguePeer {
public:
    explicit RoguePeer(RogueScript script);
    ~RoguePeer();
    RoguePeer(const RoguePeer&) = delete;
    RoguePeer& operator=(const RoguePeer&) = delete;

    const std::string& slavePath() const { return pty_.slavePath(); }

    // Command lines received, without their LF ("" for a lone LF); record lines count
    // apart.
    std::vector<std::string> commands() const;
    int recordLines() const;
    // Every byte received so far (the autobaud stream included).
    size_t receivedCount() const;
    bool noiseRunning() const { return noise_.load(); }
    // When the first byte of noise went out (the epoch while none has).
    std::chrono::steady_clock::time_point noiseStartedAt() const;
    // True once `condition` holds, looked at every few milliseconds.
    template <typename Condition>
    bool waitFor(Condition condition, double seconds) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;
    enum class State { Autobaud, Command, Programming };

    void run();
    void take(unsigned char byte);
    void onCommand(const std::string& command);
    void onRecordLine();
    void queue(const std::string& bytes, Clock::duration gap = Clock::duration::zero());
    void sendDue();
    void sendNoise();

    RogueScript script_;
    PtyPair pty_;
    State state_ = State::Autobaud;
    std::string line_;
    std::deque<std::pair<Clock::time_point, char>> pending_;
    std::atomic<bool> noise_{false};
    Clock::time_point noiseFrom_;
    unsigned long long noiseSent_ = 0;
    mutable std::mutex lock_;
    std::vector<std::string> commands_;
    int recordLines_ = 0;
    size_t received_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
