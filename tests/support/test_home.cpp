/*
 * Gives a test its own home folder, named to the tool through VENTRIK_HOME, and a pseudo-terminal
 * to stand in for a serial line. linkPort() joins the two by linking a terminal's slave path under
 * ports/. The master is non-blocking, so PtyPair's write() and read() do their own waiting.
 */
#include "tests/support/test_home.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TestHome::TestHome() {
    char pattern[] = "/tmp/ventrik-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
    setenv("VENTRIK_HOME", path_.c_str(), 1);
}

// The variable is removed, not put back to an earlier value, so two homes must not overlap in one
// process.
TestHome::~TestHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    unsetenv("VENTRIK_HOME");
}

void TestHome::linkPort(int n, const std::string& target) const {
    std::filesystem::create_directories(path_ + "/ports");
    std::string link = path_ + "/ports/com" + std::to_string(n);
    // symlink refuses a name that exists, so the old link goes first and a port can be pointed at
    // a new target. Having none to remove is fine.
    unlink(link.c_str());
    if (symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink");
}

void TestHome::writeFile(const std::string& name, const std::string& contents) const {
    std::ofstream out(file(name), std::ios::binary);
    out << contents;
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string TestHome::readFile(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

PtyPair::PtyPair() {
    // Close-on-exec: a program the test starts must not keep the line up after closeMaster.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("posix_openpt");
    // ptsname returns a static buffer that its next call may overwrite; the string keeps a copy.
    slave_ = ptsname(master_);
    slaveKeeper_ = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

PtyPair::~PtyPair() {
    if (slaveKeeper_ >= 0) close(slaveKeeper_);
    if (master_ >= 0) close(master_);
}

// Returns only when the terminal has taken all bytes, pausing 1 ms whenever it is full. The master
// must still be open.
void PtyPair::write(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else
            poll(nullptr, 0, 1);
    }
}

std::string PtyPair::read(double seconds, size_t count) const {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (got.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[256];
        // Never asks for more than is still wanted: with 4000 of 4096 bytes read it asks for 96,
        // and anything beyond stays for the next call.
        ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// With both ends held here closed, a program that has the slave open sees the line hang up. The -1
// keeps the destructor from closing numbers that may by then belong to other files.
void PtyPair::closeMaster() {
    if (slaveKeeper_ >= 0) close(slaveKeeper_);
    slaveKeeper_ = -1;
    if (master_ >= 0) close(master_);
    master_ = -1;
}
