// A throw-away PostgreSQL server for one test (Debian's postgresql-15): a cluster made by
// initdb in a fresh folder under /tmp, the server started as this process's own child on a
// Unix socket in that folder and a free loopback port (never 5432), with a role and a
// database "t" that the role owns. When the test runs as root, initdb and the server run
// as the user postgres, since they refuse root. The server gets SIGINT (a fast shutdown)
// when this process dies, even by SIGKILL, so none outlives its test; the destructor
// stops it and removes the folder.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

class PostgresqlServer {
public:
    // Why no server can be started here ("" when one can): the package is missing. A test
    // skips with this reason, or fails where VENTRIK_REQUIRE_POSTGRESQL=1 (CI) says the
    // package must be there.
    static std::string missing();
    static bool required();

    PostgresqlServer() = default;
    PostgresqlServer(const PostgresqlServer&) = delete;
    PostgresqlServer& operator=(const PostgresqlServer&) = delete;
    ~PostgresqlServer();

    // Makes the cluster and starts the server; false with `problem` when it cannot. The
    // tests' server does not wait for the disk (fsync off); a `durable` one does, as a
    // line's server would.
    bool start(std::string* problem, bool durable = false);
    // Stops the server (a fast shutdown) and waits until it has ended.
    void stop();
    // Starts the stopped server again on the same port.
    bool startAgain(std::string* problem);

    // libpq's connection words for the role t over the Unix socket.
    std::string words() const;
    // Makes another database that t owns and returns the words for it.
    std::string createDatabase(const std::string& name, std::string* problem);
    // The same over TCP on 127.0.0.1.
    std::string tcpWords() const;
    const std::string& folder() const { return folder_; }

private:
    bool launch(std::string* problem);
    bool waitReady(std::string* problem);

    std::string bin_;
    std::string folder_;
    int port_ = 0;
    pid_t server_ = -1;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool drop_ = false;
};

// A started server, or null with why there is none in `missing`.
std::unique_ptr<PostgresqlServer> startedServer(std::string* missing);

// In a test: `name` becomes a started server, or the test skips with the reason, or fails
// where VENTRIK_REQUIRE_POSTGRESQL=1 says the package must be there.
#define VENTRIK_START_POSTGRESQL(name)                                                                     \
    std::string name##Missing;                                                                             \
    std::unique_ptr<PostgresqlServer> name = startedServer(&name##Missing);                                \
    if (!name) {                                                                                           \
        if (PostgresqlServer::required()) FAIL() << name##Missing << ", and VENTRIK_REQUIRE_POSTGRESQL=1"; \
        GTEST_SKIP() << name##Missing;                                                                     \
    }
