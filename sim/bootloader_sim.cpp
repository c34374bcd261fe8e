/*
 * Runs a bootloader model on one end of a serial line, from a single background thread. Each pass
 * of that thread sleeps until input, a wake-up or a due time, then under the mutex advances the
 * core, feeds it the bytes read, queues its replies with due times and writes those that are due.
 * Events go to the listener after the mutex is released. The public setters and observers take the
 * same mutex, so they see the state between passes, and a generation counter tells waiting callers
 * that a pass has ended. An object comes from createPty or attach, runs after start, and is joined
 * by stop or its destructor.
 */
#include "sim/bootloader_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "sim/sim_line_settings.h"

namespace ventrik_sim {
namespace {

// The longest sleep of a pass: without input or due times the thread still comes round every 50
// ms.
constexpr int kIdlePollMs = 50;
constexpr auto kRetryAfterBlockedWrite = std::chrono::milliseconds(10);
constexpr auto kQuietAfterHangup = std::chrono::milliseconds(50);
// A tool that streams without pause must not keep the simulator reading forever: after
// this many reads, queued output and observers get their turn.
constexpr std::size_t kReadChunk = 4096;
// At 4096 bytes a read, one pass takes in at most 32768 bytes.
constexpr int kReadsPerWake = 8;

// Sets the caller's variable to -1, so closing twice is harmless; a stale number could by then
// belong to another file the process has opened.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Makes the parents first by calling itself: for "a/b/c" it goes down to "a", then makes "a",
// "a/b" and "a/b/c" on the way back. The root is never asked for, since a slash at position 0 ends
// the descent. Something that exists but is not a folder gives false.
bool makeFolders(const std::string& folder) {
    if (folder.empty()) return true;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const auto slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(folder.substr(0, slash))) return false;
    // EEXIST is accepted because someone else may make the folder after the stat above, and
    // because a path ending in a slash was already made by the inner call.
    return ::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

std::string linkTarget(const std::string& linkPath) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(linkPath.c_str(), buffer, sizeof buffer - 1);
    // readlink adds no terminating zero, so the length has to come from its result. Empty means
    // there is no link or it cannot be read.
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// Returns a master the caller must close, or -1 with slavePath untouched. The slave can be opened
// only after grantpt and unlockpt have succeeded.
int openPtyMaster(std::string* slavePath) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return -1;
    }
    *slavePath = name;
    return master;
}

bool setNonBlocking(int fd) {
    // The present flags are read first so that only O_NONBLOCK is added and the others survive.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

std::unique_ptr<BootloaderSim> BootloaderSim::createPty() {
    std::string slavePath;
    int master = openPtyMaster(&slavePath);
    if (master < 0) return nullptr;
    int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The master must not block: readInput reads until nothing is left while it holds the mutex,
    // and a blocking read there would stall every observer.
    if (slave < 0 || !setNonBlocking(master) || !applyRawLineSettings(slave, LineSettings{115200, 8, 'N', 1})) {
        closeFd(slave);
        closeFd(master);
        return nullptr;
    }
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<BootloaderSim>(new BootloaderSim(master, slave, slavePath));
}

std::unique_ptr<BootloaderSim> BootloaderSim::attach(const std::string& devicePath, long baud) {
    // O_NONBLOCK keeps the open from waiting for a carrier signal and lets readInput stop once the
    // line is empty.
    int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (!applyRawLineSettings(fd, LineSettings{baud, 8, 'N', 1})) {
        closeFd(fd);
        return nullptr;
    }
    return std::unique_ptr<BootloaderSim>(new BootloaderSim(fd, -1, devicePath));
}

BootloaderSim::BootloaderSim(int lineFd, int ownSlaveFd, std::string devicePath)
    : lineFd_(lineFd), ownSlaveFd_(ownSlaveFd), devicePath_(std::move(devicePath)) {
    // Without a pipe the simulator still works: wake does nothing, ppoll skips the negative
    // descriptor, and a stop is noticed when the current sleep ends. Non-blocking ends let the
    // drain loop finish and keep wake from hanging on a full pipe.
    if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) wakeFds_[0] = wakeFds_[1] = -1;
}

BootloaderSim::~BootloaderSim() {
    // The thread uses the descriptors closed below, so it has to be joined first.
    stop();
    // The link is removed only while it still points to this device; another simulator may have
    // taken over the same path.
    if (!linkPath_.empty() && linkTarget(linkPath_) == devicePath_) ::unlink(linkPath_.c_str());
    closeLineFds();
    closeFd(wakeFds_[0]);
    closeFd(wakeFds_[1]);
}

bool BootloaderSim::linkAs(const std::string& linkPath) {
    const auto slash = linkPath.find_last_of('/');
    if (slash != std::string::npos && !makeFolders(linkPath.substr(0, slash))) return false;
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone is found and replaced too.
    if (::lstat(linkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode) || ::unlink(linkPath.c_str()) != 0) return false;  // never replace a real file
    }
    if (::symlink(devicePath_.c_str(), linkPath.c_str()) != 0) return false;
    linkPath_ = linkPath;
    return true;
}

void BootloaderSim::start() {
    if (thread_.joinable()) return;
    // Cleared before the thread exists, or a restart after stop would end at once.
    stopRequested_ = false;
    thread_ = std::thread([this] { run(); });
}

// Must not be called from the event listener, which runs on the very thread joined here. The flag
// is set before the wake-up, so the woken thread sees it.
void BootloaderSim::stop() {
    if (!thread_.joinable()) return;
    stopRequested_ = true;
    wake();
    thread_.join();
}

void BootloaderSim::wake() {
    if (wakeFds_[1] < 0) return;
    const char byte = 1;
    // A failed write on a full pipe loses nothing, since the bytes already in it will wake the
    // thread.
    [[maybe_unused]] ssize_t ignored = ::write(wakeFds_[1], &byte, 1);
}

void BootloaderSim::run() {
    // Paced replies are due to the microsecond; the default 50 us of timer slack would
    // make every one of them late.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    while (!stopRequested_) {
        waitForActivity(Clock::now());
        std::vector<SimEvent> events;
        Listener listener;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto now = Clock::now();
            core_.tick(now);
            readInput(now);
            // Takes the time anew, because reading may have lasted long enough for more replies to
            // fall due.
            writeDueOutput(Clock::now());
            events = core_.takeEvents();
            // Events and listener are taken out under the lock and used after it, so a listener
            // may call observers such as state() without a deadlock.
            listener = listener_;
            // Counts every pass, even one without input, so waitFor checks its condition again at
            // least about every 50 ms while the thread runs.
            ++generation_;
        }
        changed_.notify_all();
        if (listener) {
            for (const auto& event : events) listener(event);
        }
    }
}

// Only the timeout is worked out under the lock; the sleep itself is outside it, or observers
// would wait for as long as the line is idle.
void BootloaderSim::waitForActivity(Clock::time_point now) {
    Clock::duration timeout;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timeout = pollTimeout(now);
    }
    // lineFd_ is only ever changed by this thread, so reading it here is safe.
    pollfd fds[2] = {{wakeFds_[0], POLLIN, 0}, {-1, POLLIN, 0}};
    // While the line is quiet after a hangup its descriptor stays -1, which ppoll ignores;
    // otherwise the hangup would end every sleep at once.
    if (lineFd_ >= 0 && now >= inputQuietUntil_) fds[1].fd = lineFd_;
    // Nanoseconds matter for pacing: a byte at 115200 baud lasts about 87 microseconds, far below
    // the milliseconds that poll can express.
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
    const timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    ::ppoll(fds, 2, &wait, nullptr);
    char drain[16];
    // Emptied completely, so that many wake-ups cost one pass and none is left to cut the next
    // sleep short.
    while (wakeFds_[0] >= 0 && ::read(wakeFds_[0], drain, sizeof drain) > 0) {
    }
}

BootloaderSim::Clock::duration BootloaderSim::pollTimeout(Clock::time_point now) const {
    Clock::duration timeout = std::chrono::milliseconds(kIdlePollMs);
    const auto until = [&](Clock::time_point next) {
        // A time already past gives zero, never a negative timeout.
        timeout = std::min(timeout, std::max(Clock::duration::zero(), next - now));
    };
    // Looking at the front is enough because queueReplies keeps due times in order. The later of
    // the two times counts, as writeDueOutput needs both to have come: with a reply due in 3 ms
    // and the line blocked for 10 ms, waking after 3 would be useless.
    if (!pending_.empty()) until(std::max(pending_.front().due, nextWriteAt_));
    const auto deadline = core_.nextDeadline();
    if (deadline != Clock::time_point::max()) until(deadline);
    return timeout;
}

void BootloaderSim::readInput(Clock::time_point now) {
    if (lineFd_ < 0 || now < inputQuietUntil_) return;
    // The rates are read once per call, so a change the tool makes takes effect on the next pass.
    const Clock::duration bitsIn = inputPacing_ ? byteTime() : Clock::duration::zero();
    const Clock::duration bitsOut = pacing_ ? byteTime() : Clock::duration::zero();
    unsigned char buffer[kReadChunk];
    for (int reads = 0; reads < kReadsPerWake; ++reads) {
        const ssize_t n = ::read(lineFd_, buffer, sizeof buffer);
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                Clock::time_point at = now;
                if (bitsIn > Clock::duration::zero()) {
                    // At 9600 baud a byte takes about 1.04 ms, so three bytes read together on an
                    // idle line count as arriving about 1.04, 2.08 and 3.12 ms after the read.
                    at = std::max(now, lastArrivalAt_) + bitsIn;  // its 10 bits follow the previous byte's
                    lastArrivalAt_ = at;
                }
                core_.feed(buffer[i], at);
                // Replies are collected after each byte, so that each is timed from the byte that
                // caused it and not from the end of the block.
                queueReplies(at, bitsOut);
            }
            continue;
        }
        // EIO or end of file: nobody holds the other end; don't spin on it.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) inputQuietUntil_ = now + kQuietAfterHangup;
        return;
    }
}

void BootloaderSim::dropQueuedOutput() {
    pending_.clear();
    // The count must follow the queue, since the limit in queueReplies relies on it. Bytes
    // discarded here are not added to droppedOutputBytes_.
    pendingBytes_ = 0;
}

// Replies to a byte start once it has arrived; a paced byte reaches the tool once its
// `bitsOut` are out.
void BootloaderSim::queueReplies(Clock::time_point arrived, Clock::duration bitsOut) {
    for (auto& reply : core_.takeReplies()) {
        // A reply is queued whole or not at all. With 65530 bytes waiting, a reply of 10 is
        // dropped, while one of 6 still fits the limit of 65536 exactly.
        if (pendingBytes_ + reply.bytes.size() > kMaxQueuedOutputBytes) {
            droppedOutputBytes_ += reply.bytes.size();
            continue;
        }
        // Counted before the move below, which takes the bytes out of the reply.
        pendingBytes_ += reply.bytes.size();
        auto due = arrived + std::chrono::milliseconds(reply.delayMs) + bitsOut;
        if (!pending_.empty()) due = std::max(due, pending_.back().due);  // keep the order
        pending_.push_back({std::move(reply.bytes), due, reply.closeLine});
    }
}

void BootloaderSim::writeDueOutput(Clock::time_point now) {
    while (!pending_.empty() && pending_.front().due <= now && nextWriteAt_ <= now) {
        PendingOutput& item = pending_.front();
        // The line closes when this entry's turn comes, after the output queued ahead of it.
        // Dropping the queue destroys `item`, so the loop has to end here.
        if (item.closeLine) {
            closeLineFds();
            dropQueuedOutput();
            return;
        }
        if (!writeOne(item, now)) return;
        // A write may take only part of an entry; the rest stays in front and goes out before any
        // later one.
        if (item.bytes.empty()) pending_.pop_front();
    }
}

// Writes what it may of `item`; false when the line takes no more for now.
bool BootloaderSim::writeOne(PendingOutput& item, Clock::time_point now) {
    if (lineFd_ < 0) {
        // This destroys the entry `item` refers to; the false result makes the caller return
        // without touching it again.
        dropQueuedOutput();
        return false;
    }
    const long baud = pacing_ ? pacingBaud() : 0;
    // When the rate cannot be read, baud is 0 and the whole entry is offered at once.
    const std::size_t length = baud > 0 ? 1 : item.bytes.size();  // paced output trickles
    const ssize_t n = ::write(lineFd_, item.bytes.data(), length);
    if (n <= 0) {
        // Pushing the next try 10 ms away also lengthens the sleep in pollTimeout, so a full line
        // does not make the thread spin.
        nextWriteAt_ = now + kRetryAfterBlockedWrite;
        return false;
    }
    sent_.append(item.bytes.data(), static_cast<std::size_t>(n));
    item.bytes.erase(0, static_cast<std::size_t>(n));
    pendingBytes_ -= static_cast<std::size_t>(n);
    if (baud > 0) {
        // The next byte has to wait until this one has crossed: at 115200 baud, 86805 ns.
        nextWriteAt_ = now + std::chrono::nanoseconds(10'000'000'000LL * n / baud);  // 10 bits a byte
        // True only for a finished entry, so that the caller removes it; otherwise the rest waits
        // for nextWriteAt_.
        return item.bytes.empty();
    }
    return true;
}

// Asks the line each time, so pacing follows whatever rate the tool sets while running; 0 stands
// for a rate that cannot be read.
long BootloaderSim::pacingBaud() const {
    LineSettings settings;
    return readLineSettingsOf(lineFd_, &settings) ? settings.baud : 0;
}

BootloaderSim::Clock::duration BootloaderSim::byteTime() const {
    const long baud = lineFd_ >= 0 ? pacingBaud() : 0;
    // Guards the division below and turns pacing off when no rate is known.
    if (baud <= 0) return Clock::duration::zero();
    return std::chrono::nanoseconds(10'000'000'000LL / baud);
}

// Afterwards lineFd_ is -1, which reading, writing and pacing all test for. Nothing opens the line
// again, so the object stays closed for good.
void BootloaderSim::closeLineFds() {
    closeFd(lineFd_);
    closeFd(ownSlaveFd_);
}

void BootloaderSim::setIdentity(const Identity& identity) {
    // run holds this mutex for a whole pass, so a new value takes effect between passes and never
    // halfway through a block of input.
    std::lock_guard<std::mutex> lock(mutex_);
    core_.identity = identity;
}

void BootloaderSim::setFaults(const Faults& faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    core_.faults = faults;
}

Faults BootloaderSim::faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return core_.faults;
}

void BootloaderSim::setAutobaudTrigger(AutobaudTrigger trigger) {
    std::lock_guard<std::mutex> lock(mutex_);
    core_.trigger = trigger;
}

void BootloaderSim::setPacing(bool paceAtConfiguredBaud) {
    std::lock_guard<std::mutex> lock(mutex_);
    pacing_ = paceAtConfiguredBaud;
}

void BootloaderSim::setInputPacing(bool paceAtConfiguredBaud) {
    std::lock_guard<std::mutex> lock(mutex_);
    inputPacing_ = paceAtConfiguredBaud;
}

void BootloaderSim::setRearmAfterStart(bool rearm) {
    std::lock_guard<std::mutex> lock(mutex_);
    core_.rearmAfterStart = rearm;
}

// Replies already queued still go out, unlike after resetPulse.
void BootloaderSim::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    core_.reset();
}

void BootloaderSim::setRequireResetPulse(bool required) {
    std::lock_guard<std::mutex> lock(mutex_);
    core_.setRequireResetPulse(required);
}

void BootloaderSim::setAutobaudWindow(std::chrono::milliseconds window) {
    std::lock_guard<std::mutex> lock(mutex_);
    core_.autobaudWindow = window;
}

void BootloaderSim::resetPulse() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (core_.state() == SimState::LineClosed) return;
        core_.resetPulse(Clock::now());
        dropQueuedOutput();  // a target in reset stops transmitting
        // Counted here as well, so that waitFor sees the new state without depending on the
        // thread's next pass.
        ++generation_;
    }
    changed_.notify_all();
    wake();  // the window's end changes the simulator's next wake-up
}

void BootloaderSim::setEventListener(Listener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    // run copies the listener in each pass, so the previous one may still be called for a pass
    // already under way.
    listener_ = std::move(listener);
}

SimState BootloaderSim::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return core_.state();
}

std::vector<std::uint8_t> BootloaderSim::memory(Memory which) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return core_.memory(which);
}

std::vector<std::uint8_t> BootloaderSim::memoryRange(Memory which, std::uint32_t address, std::size_t length) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto& cells = core_.memory(which);
    // Both ends are cut to the memory's size: with 100 cells, address 90 and length 20 give the
    // last 10 bytes, and address 200 gives none.
    const std::size_t begin = std::min<std::size_t>(address, cells.size());
    const std::size_t end = std::min(cells.size(), begin + length);
    return std::vector<std::uint8_t>(cells.begin() + begin, cells.begin() + end);
}

std::uint32_t BootloaderSim::highestAddress(Memory which) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return core_.highestAddress(which);
}

std::vector<std::string> BootloaderSim::recordLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return core_.recordLines();
}

std::vector<std::string> BootloaderSim::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return core_.commands();
}

std::uint64_t BootloaderSim::recordLineCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return core_.recordLineCount();
}

std::string BootloaderSim::receivedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return core_.wireLog().text();
}

std::uint64_t BootloaderSim::receivedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return core_.wireLog().total();
}

std::string BootloaderSim::sentBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_.text();
}

std::uint64_t BootloaderSim::sentCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_.total();
}

std::uint64_t BootloaderSim::droppedOutputBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return droppedOutputBytes_;
}

std::size_t BootloaderSim::keptBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The parts are added under one lock because a written byte leaves pendingBytes_ and enters
    // sent_ within the same pass.
    return core_.keptBytes() + sent_.keptBytes() + pendingBytes_;
}

std::string BootloaderSim::preString() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return core_.preString();
}

int BootloaderSim::startCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return core_.startCount();
}

int BootloaderSim::autobaudAnswers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return core_.autobaudAnswers();
}

int BootloaderSim::badLineCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return core_.badLineCount();
}

int BootloaderSim::outOfRangeBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return core_.outOfRangeBytes();
}

// Any pointer may be null when its value is not wanted. On false, none of them is written.
bool BootloaderSim::readLineSettings(long* baud, int* dataBits, char* parity, int* stopBits) const {
    std::lock_guard<std::mutex> lock(mutex_);
    LineSettings settings;
    if (lineFd_ < 0 || !readLineSettingsOf(lineFd_, &settings)) return false;
    if (baud) *baud = settings.baud;
    if (dataBits) *dataBits = settings.dataBits;
    if (parity) *parity = settings.parity;
    if (stopBits) *stopBits = settings.stopBits;
    return true;
}

bool BootloaderSim::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
    // Fixed once at the start, so repeated wake-ups do not extend the wait.
    const auto deadline = Clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Noted before the condition runs: if a pass ends meanwhile, the counter already differs
        // and the wait below returns at once instead of missing it.
        const std::uint64_t seen = generation_;
        // The condition usually calls observers that lock this same mutex, which is not recursive,
        // so it must run unlocked.
        lock.unlock();
        if (condition()) return true;
        lock.lock();
        if (!changed_.wait_until(lock, deadline, [&] { return generation_ != seen; })) {
            lock.unlock();
            // One last check after the timeout, for a change that came just before the deadline.
            return condition();
        }
    }
}

// Looks only between passes: a state entered and left within a single pass goes unnoticed.
bool BootloaderSim::waitForState(SimState wanted, std::chrono::milliseconds timeout) const {
    return waitFor([&] { return state() == wanted; }, timeout);
}

bool BootloaderSim::waitForRecordLines(std::size_t count, std::chrono::milliseconds timeout) const {
    // Uses the running count, since the list of kept lines is bounded and may have lost its oldest
    // ones.
    return waitFor([&] { return recordLineCount() >= count; }, timeout);
}

}  // namespace ventrik_sim
