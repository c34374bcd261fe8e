#include <libpq-fe.h>

#include <memory>

#include "records/sql_connection.h"

namespace {

// The connection words that may be shown: nothing secret, nothing that names a secret's file.
const char* const kShownWords[] = {
    "host", "hostaddr", "port", "dbname", "user", "options", "sslmode", "target_session_attrs", "application_name"};

// libpq's messages span lines; a sentence does not.
std::string oneLine(const char* message) {
    std::string out;
    bool space = false;
    for (const char* c = message; c != nullptr && *c != '\0'; ++c) {
        if (*c == '\n' || *c == '\r' || *c == '\t' || *c == ' ') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += *c;
    }
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

// A value as connection words quote it.
std::string quotedWord(const std::string& value) {
    bool plain = !value.empty() && value.find_first_of(" '\\\t\n") == std::string::npos;
    if (plain) return value;
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

class PostgresqlConnection : public SqlConnection {
public:
    PostgresqlConnection(PGconn* connection, std::string shown) : connection_(connection), shown_(std::move(shown)) {}
    ~PostgresqlConnection() override { PQfinish(connection_); }

    Result<SqlRows, SqlProblem> run(const std::string& statement, const std::vector<SqlValue>& parameters) override {
        std::vector<const char*> values;
        for (const SqlValue& v : parameters) values.push_back(v ? v->c_str() : nullptr);
        PgResult result(PQexecParams(connection_, statement.c_str(), static_cast<int>(values.size()), nullptr,
                                     values.data(), nullptr, nullptr, 0));
        ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            SqlProblem code = PQstatus(connection_) == CONNECTION_BAD ? SqlProblem::Lost : SqlProblem::Failed;
            return failure(
                code, "The PostgreSQL database " + shown_ + " says: " + oneLine(PQerrorMessage(connection_)) + ".");
        }
        SqlRows rows;
        for (int r = 0; r < PQntuples(result.get()); ++r) {
            SqlRow row;
            for (int c = 0; c < PQnfields(result.get()); ++c) {
                if (PQgetisnull(result.get(), r, c))
                    row.push_back(std::nullopt);
                else
                    row.push_back(std::string(PQgetvalue(result.get(), r, c),
                                              static_cast<size_t>(PQgetlength(result.get(), r, c))));
            }
            rows.rows.push_back(std::move(row));
        }
        const char* changed = PQcmdTuples(result.get());
        rows.changed = changed != nullptr && *changed != '\0' ? std::stoull(changed) : 0;
        return rows;
    }

    // READ COMMITTED: an UPDATE that waits for another writer's row sees that writer's
    // value once it has committed, so counters need no retries.
    const char* beginWriting() const override { return "BEGIN ISOLATION LEVEL READ COMMITTED"; }
    const char* lockPicked() const override { return " FOR UPDATE SKIP LOCKED"; }
    // Two stations creating the tables at once would fail on the catalogue; this lock
    // (held until the transaction ends) lets one go first.
    const char* lockSchema() const override { return "SELECT pg_advisory_xact_lock(7431698246001)"; }
    const char* tableExists() const override { return "SELECT 1 WHERE to_regclass($1) IS NOT NULL"; }

private:
    PGconn* connection_;
    std::string shown_;
};

}  // namespace

std::optional<std::string> shownPostgresqlWords(const std::string& words) {
    char* problem = nullptr;
    PQconninfoOption* options = PQconninfoParse(words.c_str(), &problem);
    // libpq's message may quote a piece of the words, a password's included: never shown.
    PQfreemem(problem);
    if (options == nullptr) return std::nullopt;
    std::string shown = "postgresql:";
    for (const char* word : kShownWords)
        for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
            if (std::string(o->keyword) == word && o->val != nullptr && *o->val != '\0')
                shown += std::string(" ") + word + "=" + quotedWord(o->val);
    PQconninfoFree(options);
    return shown;
}

Result<std::unique_ptr<SqlConnection>, RecordsProblem> openPostgresql(const std::string& words, double waitSeconds) {
    std::optional<std::string> shown = shownPostgresqlWords(words);
    if (!shown)
        return failure(RecordsProblem::Wrong,
                       "The records target is neither libpq's connection words nor a postgresql:// URI.");
    // The program's own defaults come first, so that the words given override them.
    std::string timeout = std::to_string(waitSeconds < 2 ? 2 : static_cast<int>(waitSeconds));
    const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {timeout.c_str(), "ventrik", words.c_str(), nullptr};
    PGconn* connection = PQconnectdbParams(keywords, values, 1);
    if (connection == nullptr)
        return failure(RecordsProblem::Unreachable, "Not enough memory to connect to " + *shown + ".");
    if (PQstatus(connection) != CONNECTION_OK) {
        std::string reason = oneLine(PQerrorMessage(connection));
        PQfinish(connection);
        return failure(RecordsProblem::Unreachable,
                       "The PostgreSQL database " + *shown + " cannot be reached (" + reason + ").");
    }
    auto opened = std::make_unique<PostgresqlConnection>(connection, *shown);
    // Text in the database is UTF-8 whatever the server's default, as the records are.
    Result<SqlRows, SqlProblem> set = opened->run("SET client_encoding TO 'UTF8'", {});
    if (!set) return failure(RecordsProblem::Unreachable, set.sentence());
    return std::unique_ptr<SqlConnection>(std::move(opened));
}
