// A fresh VENTRIK_HOME folder for one test, and a pseudo-terminal linked into its
// ports/ folder as COMn, so the tool's port numbers reach it like a real adapter.
#pragma once

#include <string>

class TestHome {
public:
    TestHome();
    ~TestHome();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Creates ports/comN -> target.
    void linkPort(int n, const std::string& target) const;
    void writeFile(const std::string& name, const std::string& contents) const;
    std::string readFile(const std::string& name) const;

private:
    std::string path_;
};

// The master side of a new pseudo-terminal; the slave is what the tool opens.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    int master() const { return master_; }
    const std::string& slavePath() const { return slave_; }
    void write(const std::string& bytes) const;
    // Reads what arrives within `seconds` (stops early once `count` bytes came).
    std::string read(double seconds, size_t count = 4096) const;
    void closeMaster();

private:
    int master_ = -1;
    int slaveKeeper_ = -1;  // keeps the line up while the tool has not opened it
    std::string slave_;
};
