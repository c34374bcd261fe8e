#pragma once
// A simulated ventrik bootloader on the far end of a serial line, so the tool
// can be run and tested without hardware. It shares no code with the tool.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_core.h"
#include "sim/sim_types.h"

namespace ventrik_sim {

// Replies wait in a queue while the tool does not read them; past this, new replies are
// dropped, as a real line overruns the receiver nobody reads.
constexpr std::size_t kMaxQueuedOutputBytes = 64 * 1024;

class BootloaderSim {
public:
    using Listener = std::function<void(const SimEvent&)>;

    // A fresh pseudo-terminal; the tool opens devicePath(). Null on failure.
    static std::unique_ptr<BootloaderSim> createPty();
    // An existing serial device (or pty slave), set to raw 8N1 at `baud`.
    static std::unique_ptr<BootloaderSim> attach(const std::string& devicePath, long baud = 115200);

    ~BootloaderSim();
    BootloaderSim(const BootloaderSim&) = delete;
    BootloaderSim& operator=(const BootloaderSim&) = delete;

    const std::string& devicePath() const { return devicePath_; }
    // Symbolic link to the device (parent folders are created); removed on destruction.
    bool linkAs(const std::string& linkPath);

    void start();
    void stop();

    // Settings: safe from any thread at any time.
    void setIdentity(const Identity& identity);
    void setFaults(const Faults& faults);
    Faults faults() const;
    void setAutobaudTrigger(AutobaudTrigger trigger);
    // Output: each byte reaches the tool 10 bits after the line is free, at the rate the
    // tool configured.
    void setPacing(bool paceAtConfiguredBaud);
    // Input: a byte counts as arrived only 10 bits after the one before it (or after it was
    // read, on an idle line), so a reply never comes before the line it answers could have
    // crossed the wire. The simulator handles each byte at once (observers see it early);
    // only what it sends back waits for the byte's arrival.
    void setInputPacing(bool paceAtConfiguredBaud);
    void setRearmAfterStart(bool rearm);  // after "g\n" the next byte starts a new autobaud
    // Puts the bootloader back to waiting for autobaud at once, with no time limit, whatever
    // setRequireResetPulse says: a shortcut for tests, not a model of the reset line.
    void reset();

    // Reset-only target: many boards wire the adapter's DTR or RTS line to the reset pin, so
    // the bootloader only runs right after the tool pulses that line. A pseudo-terminal has
    // no modem lines; whoever plays the tool calls resetPulse() instead.
    // With `required` on, the target runs its application until a pulse: autobaud bytes and
    // everything else go unanswered (turned on while waiting for autobaud, the target is
    // taken to have powered up long ago). After a pulse the bootloader waits for autobaud
    // for the autobaud window only, then starts the application. Once it has answered, it
    // stays in the bootloader until "g\n", and after that needs the next pulse;
    // setRearmAfterStart does not apply. Off (the default), the bootloader waits for
    // autobaud without a time limit.
    void setRequireResetPulse(bool required);
    // How long a freshly reset bootloader waits for autobaud before it starts the
    // application; kDefaultAutobaudWindow (2 s) unless set. Taken at each pulse.
    void setAutobaudWindow(std::chrono::milliseconds window);
    // The reset line was pulsed: the target restarts into its bootloader, and output it
    // had queued is not sent. Without setRequireResetPulse it waits for autobaud without a
    // limit. Bytes still on their way (not yet read by the simulator) count as arriving
    // after the pulse: when the order matters, wait until receivedCount() has them first.
    // Safe from any thread; does nothing once the line is closed.
    void resetPulse();
    // Called on the simulator's thread, outside its lock; set before start().
    void setEventListener(Listener listener);

    // Observations.
    SimState state() const;
    std::vector<std::uint8_t> memory(Memory which) const;
    std::vector<std::uint8_t> memoryRange(Memory which, std::uint32_t address, std::size_t length) const;
    std::uint32_t highestAddress(Memory which) const;  // one past the highest byte written, 0 if none
    // What is kept of the traffic is bounded (limits in sim_core.h): histories keep their
    // newest part, and the counts cover everything.
    std::vector<std::string> recordLines() const;  // each with its LF, byte for byte; newest 8 MiB
    std::uint64_t recordLineCount() const;         // record lines received in all
    std::vector<std::string> commands() const;     // command lines without LF ("" for a lone LF); newest 256 KiB
    std::string receivedBytes() const;             // the last 64 KiB that arrived
    std::uint64_t receivedCount() const;           // bytes that arrived in all
    std::string sentBytes() const;                 // the last 64 KiB written to the line
    std::uint64_t sentCount() const;               // bytes written in all
    // Reply bytes never sent because the tool left more than kMaxQueuedOutputBytes unread.
    std::uint64_t droppedOutputBytes() const;
    std::string preString() const;  // non-'U' bytes before the autobaud answer; last 4 KiB
    // Bytes of memory held for the records above and for queued output; the flash and
    // EEPROM images (fixed size) are not counted.
    std::size_t keptBytes() const;
    int startCount() const;
    int autobaudAnswers() const;
    int badLineCount() const;
    int outOfRangeBytes() const;
    // The line's settings as the tool configured them on the slave side.
    bool readLineSettings(long* baud, int* dataBits, char* parity, int* stopBits) const;

    // True once `condition` holds; re-checked whenever the simulator has handled input.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;
    bool waitForState(SimState state, std::chrono::milliseconds timeout) const;
    bool waitForRecordLines(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    using Clock = std::chrono::steady_clock;
    struct PendingOutput {
        std::string bytes;
        Clock::time_point due;
        bool closeLine = false;
    };

    BootloaderSim(int lineFd, int ownSlaveFd, std::string devicePath);
    void run();
    Clock::duration pollTimeout(Clock::time_point now) const;
    void waitForActivity(Clock::time_point now);
    void readInput(Clock::time_point now);
    void queueReplies(Clock::time_point arrived, Clock::duration bitsOut);
    void writeDueOutput(Clock::time_point now);
    bool writeOne(PendingOutput& item, Clock::time_point now);
    void closeLineFds();
    long pacingBaud() const;
    Clock::duration byteTime() const;  // 10 bits at the configured rate; zero when unknown
    void dropQueuedOutput();
    void wake();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t generation_ = 0;
    SimCore core_;
    std::deque<PendingOutput> pending_;
    std::size_t pendingBytes_ = 0;
    std::uint64_t droppedOutputBytes_ = 0;
    ByteWindow sent_{kWireWindowBytes};
    bool pacing_ = false;
    bool inputPacing_ = false;
    Clock::time_point lastArrivalAt_{};
    Clock::time_point nextWriteAt_{};
    Clock::time_point inputQuietUntil_{};
    Listener listener_;

    int lineFd_;      // pty master, or the attached device
    int ownSlaveFd_;  // keeps the pty slave open so the master never sees a hangup
    std::string devicePath_;
    std::string linkPath_;
    int wakeFds_[2] = {-1, -1};
    std::atomic<bool> stopRequested_{false};
    std::thread thread_;
};

}  // namespace ventrik_sim
