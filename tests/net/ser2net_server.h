// A real ser2net in front of a serial device, listening on a free port of 127.0.0.1 only,
// with a configuration the test writes; stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <string>

class Ser2net {
public:
    // The ser2net program, or "" when it is not installed.
    static std::string program();

    // Starts ser2net with `accepter` ("telnet(rfc2217)", or "telnet" for a server without
    // the COM-port option) in front of `device`; its configuration and log go to `folder`.
    // `charDelay` false turns off ser2net's wait for more characters (1 ms at least) before
    // it passes what the device sent on. started() tells whether it listens.
    Ser2net(const std::string& folder, const std::string& device, const std::string& accepter = "telnet(rfc2217)",
            bool charDelay = true);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    bool started() const { return listening_; }
    int port() const { return port_; }
    std::string address() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    std::string log() const;

    // Ends the server at once (SIGKILL), as a crash or a power cut would.
    void kill();
    // Stops the server where it stands (SIGSTOP), as a hung device server would: the
    // system still takes connections for it, and nothing answers them. resume goes on.
    void pause();
    void resume();

private:
    bool start(const std::string& device, const std::string& accepter, bool charDelay);
    void stop(int signal);

    std::string folder_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool listening_ = false;
};
