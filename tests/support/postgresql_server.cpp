/*
 * Finds an installed PostgreSQL, builds a cluster with initdb, runs the server as a child process
 * and talks to it through libpq. start() fills in the folder, user and port that the later calls
 * read, so it must come first; launch() and waitReady() then do the part that startAgain()
 * repeats. server_ holds the child's pid while there is one to stop and -1 otherwise. Failures
 * come back as text in `problem`, often with the end of a log file.
 */
#include "tests/support/postgresql_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

const char* const kBinFolders[] = {"/usr/lib/postgresql/15/bin", "/usr/lib/postgresql/16/bin",
                                   "/usr/lib/postgresql/17/bin"};

// The folders are tried in order, so with 15 and 17 both installed 15 is used.
std::string binFolder() {
    for (const char* folder : kBinFolders)
        if (access((std::string(folder) + "/initdb").c_str(), X_OK) == 0) return folder;
    return "";
}

// Binding to port 0 makes the kernel pick a free port, which getsockname then reads back. The
// socket is closed before the server starts, so the port is only likely to be free still; start()
// retries for that reason. Returns 0 when the bind fails.
int freePort() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port == 5432 ? freePort() : port;
}

// In a child before exec: the server's own user, its output to `log`, and SIGINT when the
// test that started it dies.
void becomeServerChild(bool drop, uid_t uid, gid_t gid, const std::string& log, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGINT);
    if (getppid() != parent) _exit(127);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    int none = open("/dev/null", O_RDONLY);
    if (none >= 0) dup2(none, 0);
    // The server's user may have no right to enter the test's own working folder.
    if (chdir("/") != 0) _exit(127);
    // The order matters: once setuid has given up root, setgroups and setgid would be refused.
    if (drop && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(127);
}

pid_t spawn(const std::vector<std::string>& arguments, bool drop, uid_t uid, gid_t gid, const std::string& log) {
    // Taken before the fork, so the child can compare it with getppid(): a child already orphaned
    // sees another parent and exits.
    pid_t parent = getpid();
    pid_t child = fork();
    // The parent leaves here, with the child's pid or with -1 when fork failed; the rest runs in
    // the child only.
    if (child != 0) return child;
    becomeServerChild(drop, uid, gid, log, parent);
    std::vector<char*> argv;
    // The pointers stay good because `arguments` outlives the execv, which returns only on
    // failure.
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Returns the raw wait status, to be read with WIFEXITED and WEXITSTATUS. A signal that interrupts
// the wait only restarts it.
int waitFor(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The last 600 bytes, where a failing program says why: of a 1000-byte log, bytes 400 to 999. An
// unreadable file gives "".
std::string tail(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

// For statements that return no rows: a SELECT would end with PGRES_TUPLES_OK and count as a
// failure. The message is copied before PQfinish, which frees it with the connection.
bool runAsAdmin(const std::string& words, const char* statement, std::string* problem) {
    PGconn* c = PQconnectdb(words.c_str());
    PGresult* r = PQstatus(c) == CONNECTION_OK ? PQexec(c, statement) : nullptr;
    bool ok = r != nullptr && PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) *problem = std::string(statement) + ": " + PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    return ok;
}

}  // namespace

std::string PostgresqlServer::missing() {
    if (!binFolder().empty()) return "";
    return "PostgreSQL's server is not installed (Debian's postgresql-15: scripts/install-deps.sh installs it)";
}

bool PostgresqlServer::required() {
    const char* value = getenv("VENTRIK_REQUIRE_POSTGRESQL");
    return value != nullptr && std::string(value) == "1";
}

// The server has to end before its files go. The error_code form of remove_all reports a failure
// without throwing, which a destructor must not do.
PostgresqlServer::~PostgresqlServer() {
    stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool PostgresqlServer::start(std::string* problem, bool durable) {
    bin_ = binFolder();
    // Short: the socket's path must stay under 108 bytes.
    char folder[] = "/tmp/pgt.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        *problem = "mkdtemp failed";
        return false;
    }
    // Set at once, so that the destructor removes the folder whichever later step fails.
    folder_ = folder;
    drop_ = geteuid() == 0;
    if (drop_) {
        passwd* user = getpwnam("postgres");
        if (user == nullptr) user = getpwnam("nobody");
        if (user == nullptr) {
            *problem = "no user postgres to run the server as";
            return false;
        }
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
        // mkdtemp makes the folder for its owner alone (mode 0700), so without this the server's
        // user could not enter it.
        if (chown(folder_.c_str(), uid_, gid_) != 0) {
            *problem = "cannot give " + folder_ + " to the server's user";
            return false;
        }
    }
    std::string data = folder_ + "/data";
    // The administrator's role is named postgres whatever user runs the test, as the connection
    // words below expect. "trust" asks for no password, and -N skips the flush to disk.
    pid_t initdb =
        spawn({bin_ + "/initdb", "-D", data, "-U", "postgres", "-A", "trust", "-E", "UTF8", "--locale=C", "-N"}, drop_,
              uid_, gid_, folder_ + "/initdb.log");
    int status = waitFor(initdb);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *problem = "initdb failed: " + tail(folder_ + "/initdb.log");
        return false;
    }
    // Appended after initdb has written the file: for a setting given twice, the server takes the
    // last one.
    std::ofstream conf(data + "/postgresql.conf", std::ios::app);
    conf << "listen_addresses = '127.0.0.1'\nunix_socket_directories = '" << folder_ << "'\n"
         << (durable ? "" : "fsync = off\n");
    conf.close();
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freePort();
        if (launch(problem)) {
            std::string admin = "host=" + folder_ + " port=" + std::to_string(port_) + " user=postgres dbname=postgres";
            // Two calls, since CREATE DATABASE cannot run in a transaction block, which one string
            // with both statements would form. The role comes first because the database names it
            // as owner.
            return runAsAdmin(admin, "CREATE ROLE t LOGIN", problem) &&
                   runAsAdmin(admin, "CREATE DATABASE t OWNER t", problem);
        }
        // Another program took the port between the look and the bind: take another.
        if (tail(folder_ + "/log").find("could not bind") == std::string::npos) return false;
    }
    return false;
}

// Needs the cluster and port_ in place. The log is opened for appending, so a restart adds to it.
bool PostgresqlServer::launch(std::string* problem) {
    // The full path as argv[0]: the server finds its own files from it.
    server_ = spawn({bin_ + "/postgres", "-D", folder_ + "/data", "-p", std::to_string(port_)}, drop_, uid_, gid_,
                    folder_ + "/log");
    return waitReady(problem);
}

// Polls up to 600 times with 50 ms between, about 30 s. PQping reports OK only once the server
// accepts connections, not while it is still starting up.
bool PostgresqlServer::waitReady(std::string* problem) {
    std::string admin = "host=" + folder_ + " port=" + std::to_string(port_) + " user=postgres dbname=postgres";
    for (int i = 0; i < 600; ++i) {
        if (PQping(admin.c_str()) == PQPING_OK) return true;
        int status = 0;
        if (waitpid(server_, &status, WNOHANG) == server_) {
            // The child has been reaped and its pid may be used again, so stop() must not signal
            // it.
            server_ = -1;
            *problem = "the server ended: " + tail(folder_ + "/log");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *problem = "the server did not answer within 30 s: " + tail(folder_ + "/log");
    return false;
}

// Does nothing when no server runs, so the destructor may follow an explicit stop(). The data and
// port_ stay for startAgain().
void PostgresqlServer::stop() {
    if (server_ <= 0) return;
    kill(server_, SIGINT);
    waitFor(server_);
    server_ = -1;
}

// Call stop() first, since launch() overwrites server_. With port_ unchanged, words handed out
// earlier still connect.
bool PostgresqlServer::startAgain(std::string* problem) { return launch(problem); }

std::string PostgresqlServer::words() const {
    return "host=" + folder_ + " port=" + std::to_string(port_) + " user=t dbname=t";
}

// `name` goes into the SQL unquoted, where PostgreSQL folds it to lower case, but into the words
// as given. It must be a plain lower-case identifier: "Extra" would create extra and then ask for
// Extra.
std::string PostgresqlServer::createDatabase(const std::string& name, std::string* problem) {
    std::string admin = "host=" + folder_ + " port=" + std::to_string(port_) + " user=postgres dbname=postgres";
    if (!runAsAdmin(admin, ("CREATE DATABASE " + name + " OWNER t").c_str(), problem)) return "";
    return "host=" + folder_ + " port=" + std::to_string(port_) + " user=t dbname=" + name;
}

std::string PostgresqlServer::tcpWords() const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " user=t dbname=t";
}

std::unique_ptr<PostgresqlServer> startedServer(std::string* missing) {
    *missing = PostgresqlServer::missing();
    if (!missing->empty()) return nullptr;
    // On failure the object goes, and its folder and logs with it; `problem` keeps what is known
    // of the cause.
    auto server = std::make_unique<PostgresqlServer>();
    std::string problem;
    if (!server->start(&problem)) {
        *missing = "the server did not start: " + problem;
        return nullptr;
    }
    return server;
}
